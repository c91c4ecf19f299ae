// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { install_fake_shell, type FakeShell } from "../../bridge/native-bridge.fake";
import { use_test_root } from "../../testing/test-root";
import { MessageText } from "../../messages/view/MessageRowParts";
import { MessageLink } from "./MessageLink";

const view = use_test_root();
let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const link = () => view.host.querySelector<HTMLAnchorElement>("a.message-link")!;

describe("MessageLink", () => {
  it("opens through the shell on a click and a middle click, one open at a time", async () => {
    const opened: string[] = [];
    let release = () => {};
    shell = install_fake_shell({ handled_only: true }).handle("open_web_url", ({ args }) => {
      opened.push((args as { url: string }).url);
      return new Promise<null>((resolve) => (release = () => resolve(null)));
    });
    act(() => view.root.render(<MessageText text="看 HTTPS://Example.com/a 吧" />));
    expect([link().title, link().target, link().rel, link().textContent]).toEqual(["在默认浏览器中打开", "_blank", "noopener noreferrer", "HTTPS://Example.com/a"]);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    act(() => void link().dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    await settle();
    expect(link().getAttribute("aria-busy")).toBe("true");
    act(() => void link().dispatchEvent(new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 })));
    await settle();
    expect(opened).toEqual(["https://example.com/a"]);
    release();
    await settle();
    expect(link().getAttribute("aria-busy")).toBeNull();
    act(() => void link().dispatchEvent(new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 })));
    await settle();
    release();
    await settle();
    expect(opened).toEqual(["https://example.com/a", "https://example.com/a"]);
  });

  it("shows why an open failed and copies the link", async () => {
    const copied: string[] = [];
    shell = install_fake_shell({ handled_only: true })
      .handle("open_web_url", () => {
        throw "没有可用的浏览器";
      })
      .handle("copy_text_to_clipboard", ({ args }) => {
        copied.push((args as { text: string }).text);
        return null;
      });
    act(() => view.root.render(<MessageLink href="https://example.com" text="example.com" />));
    act(() => link().click());
    await settle();
    const alert = view.host.querySelector("[role=alert]")!;
    expect(alert.firstChild?.textContent).toBe("无法打开链接：没有可用的浏览器。可复制链接到浏览器中访问。");
    act(() => alert.querySelector("button")!.click());
    await settle();
    expect(copied).toEqual(["https://example.com"]);
    expect(view.host.querySelector(".message-link-copied")?.textContent).toBe("链接已复制");
  });

  it("says when the copy failed too, and names the browser setting without a reason", async () => {
    act(() =>
      view.root.render(<MessageLink href="https://example.com" text="x" open={() => Promise.reject(new Error(""))} copy={() => Promise.reject(new Error("x"))} />),
    );
    act(() => link().click());
    await settle();
    expect(view.host.querySelector("[role=alert]")!.firstChild?.textContent).toBe("无法打开链接：请检查系统默认浏览器设置。可复制链接到浏览器中访问。");
    act(() => view.host.querySelector<HTMLButtonElement>(".message-link-copy")!.click());
    await settle();
    expect(view.host.querySelector(".message-link-copied")?.textContent).toBe("复制失败，请选中链接文字手动复制");
  });

  it("leaves texts without links and encrypted texts as they were", () => {
    act(() => view.root.render(<MessageText text="notes.txt 和 a@example.com" />));
    expect([view.host.querySelector("a"), view.host.textContent]).toEqual([null, "notes.txt 和 a@example.com"]);
    act(() => view.root.render(<MessageText text={null} />));
    expect(view.host.textContent).toBe("[加密消息]");
  });
});
