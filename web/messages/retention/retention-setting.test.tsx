// @vitest-environment jsdom
// The retention setting against a scripted service: load, save, apply and their failures.
import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { use_test_root, polyfill_dialogs } from "../../testing/test-root";
import { deferred, install_fake_fetch, json_reply, use_signed_in_session, type FakeCall } from "../../service/client/test-fetch";
import { RetentionSetting, RetentionSheet } from "./RetentionSetting";
import { APPLY_FAILED, LOAD_FAILED, SAVE_FAILED } from "./retention-rules";

use_signed_in_session();
const view = use_test_root();

beforeAll(() => {
  polyfill_dialogs();
});

const PATH = "/message-retention/CONTACT/u2";
const TITLE = "自动删除与该联系人的记录";

type Handler = (call: FakeCall) => Response | Promise<Response>;

function service(routes: Record<string, Handler>) {
  return install_fake_fetch((call) => routes[`${call.method} ${call.path}`]?.(call) ?? json_reply(404, { error: "not_found" }));
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const slider = () => document.body.querySelector<HTMLInputElement>(".auto-delete-slider input[type=range]")!;
const button = (text: string) => [...document.body.querySelectorAll("button")].find((b) => b.textContent?.trim() === text)!;
const text = () => document.body.textContent ?? "";

async function open() {
  await act(async () => view.root.render(<RetentionSetting kind="CONTACT" targetId="u2" title={TITLE} />));
  await settle();
}

async function click(label: string) {
  await act(async () => button(label).click());
  await settle();
}

function move(step: number) {
  act(() => {
    const input = slider();
    // React listens for the native input event; set the value through the prototype setter.
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, String(step));
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("RetentionSetting", () => {
  it("opens at the saved value with its label and value text; apply is enabled", async () => {
    service({ [`GET ${PATH}`]: () => json_reply(200, { retention: "1d" }) });
    await open();
    expect(slider().value).toBe("1");
    expect(slider().getAttribute("aria-label")).toBe(`多久以后${TITLE}`);
    expect(slider().getAttribute("aria-valuetext")).toBe("1天");
    expect(button("应用到历史记录").disabled).toBe(false);
    expect(text()).toContain("仅删除自己发的消息");
  });

  it.each([["null", null], ["an unknown value", "7d"]])("%s opens at 90天 as not set: 确定 PUTs 3m, apply only after it", async (_name, value) => {
    const fake = service({
      [`GET ${PATH}`]: () => json_reply(200, { retention: value }),
      [`PUT ${PATH}`]: () => json_reply(200, { retention: "3m" }),
    });
    await open();
    expect(slider().value).toBe("4");
    expect(slider().disabled).toBe(false);
    expect(button("应用到历史记录").disabled).toBe(true);
    await click("确定");
    expect(text()).toContain("确定将自动删除时间设置为“90天”吗？");
    await click("确认设置");
    expect(fake.calls.filter((c) => c.method === "PUT").map((c) => c.body)).toEqual([{ retention: "3m" }]);
    expect(button("应用到历史记录").disabled).toBe(false);
  });

  it("confirming the unchanged value sends nothing; moving off it disables apply until saved", async () => {
    const fake = service({ [`GET ${PATH}`]: () => json_reply(200, { retention: "3d" }), [`PUT ${PATH}`]: () => json_reply(200, { retention: "read3" }) });
    await open();
    await click("确定");
    await click("确认设置");
    expect(fake.calls.map((c) => c.method)).toEqual(["GET"]);
    expect(document.body.querySelector("[role=dialog] .ui-confirm, .ui-confirm")).toBeNull();
    move(0);
    expect(slider().getAttribute("aria-valuetext")).toBe("3分钟（阅后）");
    expect(button("应用到历史记录").disabled).toBe(true);
    await click("确定");
    await click("确认设置");
    expect(fake.calls.at(-1)).toMatchObject({ method: "PUT", body: { retention: "read3" } });
    expect(button("应用到历史记录").disabled).toBe(false);
  });

  it.each([
    [0, "没有可应用的历史记录"],
    [5, "已应用到5条历史记录"],
  ])("apply answered with appliedCount %i shows %s", async (count, line) => {
    const fake = service({
      [`GET ${PATH}`]: () => json_reply(200, { retention: "1m" }),
      [`POST ${PATH}/history`]: () => json_reply(200, { appliedCount: count }),
    });
    await open();
    await click("应用到历史记录");
    expect(text()).toContain("将“30天”应用到自己发送的历史消息和文件。");
    await click("确认应用");
    expect(fake.calls.at(-1)).toMatchObject({ method: "POST", body: { retention: "1m" } });
    expect(document.body.querySelector(".auto-delete-result")?.textContent).toBe(line);
  });

  it("shows the load, save and apply failures", async () => {
    service({ [`GET ${PATH}`]: () => json_reply(503, { error: "unavailable" }) });
    await open();
    expect(text()).toContain(LOAD_FAILED);
    expect(button("确定").disabled).toBe(true);
    act(() => view.root.unmount());

    service({
      [`GET ${PATH}`]: () => json_reply(200, { retention: "1d" }),
      [`PUT ${PATH}`]: () => json_reply(500, { error: "boom" }),
      [`POST ${PATH}/history`]: () => json_reply(500, { error: "boom" }),
    });
    const { createRoot } = await import("react-dom/client");
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(<RetentionSetting kind="CONTACT" targetId="u2" title={TITLE} />));
    await settle();
    await click("应用到历史记录");
    await click("确认应用");
    expect(text()).toContain(APPLY_FAILED);
    await click("取消");
    move(2);
    await click("确定");
    await click("确认设置");
    expect(text()).toContain(SAVE_FAILED);
    act(() => root.unmount());
    host.remove();
  });

  it("in the sheet, a confirmed choice closes it; a failed save and 取消 leave it open", async () => {
    let put = 0;
    const fake = service({
      [`GET ${PATH}`]: () => json_reply(200, { retention: "1d" }),
      [`PUT ${PATH}`]: () => (++put === 1 ? json_reply(500, { error: "boom" }) : json_reply(200, { retention: "3d" })),
    });
    const closed: string[] = [];
    let open = true;
    const render = () =>
      view.root.render(<RetentionSheet open={open} onClose={() => ((open = false), closed.push("closed"), render())} kind="CONTACT" targetId="u2" title={TITLE} />);
    await act(async () => render());
    await settle();
    move(2);
    await click("确定");
    await click("取消");
    await click("确定");
    await click("确认设置");
    expect([text().includes(SAVE_FAILED), closed]).toEqual([true, []]);
    await click("确认设置");
    expect(fake.calls.filter((c) => c.method === "PUT").map((c) => c.body)).toEqual([{ retention: "3d" }, { retention: "3d" }]);
    expect(closed).toEqual(["closed"]);
    expect(document.body.querySelector(".auto-delete-setting")).toBeNull();

    // Reopened at the stored value: confirming it unchanged closes the sheet without a request.
    open = true;
    await act(async () => render());
    await settle();
    await click("确定");
    await click("确认设置");
    expect(closed).toEqual(["closed", "closed"]);
    expect(fake.calls.filter((c) => c.method === "PUT")).toHaveLength(2);
  });

  it("closing the sheet aborts the GET", async () => {
    const held = deferred<Response>();
    const fake = service({ [`GET ${PATH}`]: () => held.promise });
    const render = (open: boolean) => view.root.render(<RetentionSheet open={open} onClose={() => {}} kind="CONTACT" targetId="u2" title={TITLE} />);
    await act(async () => render(true));
    expect(text()).toContain("自动删除记录");
    expect(slider().disabled).toBe(true);
    await act(async () => render(false));
    expect(fake.calls[0]!.signal?.aborted).toBe(true);
    held.resolve(json_reply(200, { retention: "1d" }));
  });
});

it("shows its user texts as written", () => {
  expect(APPLY_FAILED).toBe("应用失败，请检查连接后重试。");
  expect(LOAD_FAILED).toBe("无法加载自动删除设置，请重新打开后重试。");
  expect(SAVE_FAILED).toBe("保存失败，请稍后重试。");
});
