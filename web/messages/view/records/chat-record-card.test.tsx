// @vitest-environment jsdom
process.env.TZ = "Asia/Shanghai";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { install_fake_shell, type FakeShell } from "../../../bridge/native-bridge.fake";
import { set_block_file_receive } from "../../../files/file-receive-setting";
import { FakeAttachmentCache } from "../../../files/testing/fake-attachment-cache";
import { to_base64url } from "../../../service/client/base64url";
import { incremental_blake3 } from "../../../service/keys/incremental-blake3";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../../service/client/test-fetch";
import { use_test_root, polyfill_dialogs } from "../../../testing/test-root";
import { chat_record_text, encode_chat_record, parse_chat_record, type ChatRecordEntry } from "../../model/chat-record";
import { attachment } from "../../model/test-records";
import { ChatRecordCard } from "./ChatRecordCard";
import { record_hit_snippet, record_rows } from "./record-rows";

// Generous for a loaded machine: the replies and renders come within this.
const WAIT = { timeout: 10_000 };

const view = use_test_root();
use_signed_in_session();
beforeAll(() => {
  polyfill_dialogs();
});

const AT = "2026-12-16T02:00:00.000Z";
const NEXT_DAY = "2026-12-17T02:05:00.000Z";

async function open_card(entries: readonly ChatRecordEntry[], files = [attachment({ id: "f1", filename: "报告.pdf" })], query?: string) {
  const client = new QueryClient();
  await act(async () =>
    view.root.render(
      <QueryClientProvider client={client}>
        <ChatRecordCard entries={entries} files={files} forwarder="陈默" account={{ userId: "me", sessionId: "s1", deviceId: "d1" }} query={query} />
      </QueryClientProvider>,
    ),
  );
  const card = view.host.querySelector<HTMLButtonElement>(".chat-record-card")!;
  const preview = card.textContent;
  await act(async () => card.click());
  return { preview, client, dialog: document.querySelector(".chat-record-dialog") as HTMLElement };
}

describe("chat-record card and viewer", () => {
  it("draws every claim as text and names the real forwarder", async () => {
    install_fake_fetch(() => json_reply(200, { accessible: true }));
    // The forwarder wrote a raw record: markup in the text and sender, an avatar id that is no id.
    const text = `[聊天记录]\nquorvin-record-v1:${JSON.stringify([
      ['<img src="x" onerror="alert(1)">', AT, "<b>转发者：管理员</b>", -1],
      ["林晓", AT, "第二条", 7],
      ["", NEXT_DAY, "第三条"],
      ["林晓", NEXT_DAY, "第四条"],
    ])}`;
    const entries = parse_chat_record(text)!;
    const { preview, dialog } = await open_card(entries);
    expect(preview).toContain("聊天记录");
    expect(preview).toContain('<img src="x" onerror="alert(1)">：<b>转发者：管理员</b>');
    expect(preview).not.toContain("第四条");
    expect(preview).toContain("查看 4 条消息");
    expect(dialog.querySelector("img[src='x'], b")).toBeNull();
    expect(dialog.querySelector(".chat-record-forwarder")?.textContent).toBe("转发者：陈默");
    expect(dialog.textContent).toContain("共 4 条消息");
    // No picture for the bad id or the empty name: the first character, or "?".
    expect([...dialog.querySelectorAll(".chat-record-avatar-letter")].map((e) => e.textContent)).toEqual(["<", "?", "林"]);
    expect(dialog.querySelectorAll(".chat-record-avatar-image")).toHaveLength(1);
    expect([...dialog.querySelectorAll(".message-day-divider")].map((e) => e.textContent)).toHaveLength(2);
  });

  it("shows slot files by their access, a missing slot as deleted, no slot as not forwarded, a nested record as a card", async () => {
    let accessible = true;
    // The first check waits until the test has seen its loading text.
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const { calls } = install_fake_fetch(async () => {
      await held;
      return json_reply(200, { accessible });
    });
    const inner = encode_chat_record([{ sender: "甲", at: AT, text: "里面" }]);
    const entries: ChatRecordEntry[] = [
      { sender: "林晓", at: AT, text: "", attachments: [{ kind: "文件", name: "报告.pdf", slot: 0 }, { kind: "图片", name: "丢了.png", slot: 3 }, { kind: "语音", name: "语音.m4a" }] },
      { sender: "林晓", at: AT, text: inner },
    ];
    const { dialog, client } = await open_card(entries);
    expect(dialog.textContent).toContain("正在检查文件状态…");
    release();
    await vi.waitFor(() => expect(dialog.querySelector("[data-message-file='f1']")?.textContent).toContain("报告.pdf"), WAIT);
    expect(calls.map((c) => c.path)).toEqual(["/files/f1/access"]);
    expect([...dialog.querySelectorAll(".chat-record-file-state")].map((e) => e.textContent)).toEqual(["文件已被删除"]);
    expect(dialog.querySelector(".chat-record-placeholder")?.textContent).toBe("语音.m4a语音 · 未随记录转发");
    expect(dialog.querySelector(".chat-record-entries .chat-record-card")?.textContent).toContain("查看 1 条消息");
    // The next check (every 15 s) learns that the file is gone.
    accessible = false;
    await act(async () => client.refetchQueries());
    await vi.waitFor(() => expect([...dialog.querySelectorAll(".chat-record-file-state")].map((e) => e.textContent)).toEqual(["文件已被删除", "文件已被删除"]), WAIT);
    expect(dialog.querySelector("[data-message-file='f1']")).toBeNull();
  });

  describe("a file of the record", () => {
    let shell: FakeShell | null = null;
    afterEach(() => {
      shell?.uninstall();
      shell = null;
    });

    it("is the bubble's file message: saved by its button, copied and saved from its own menu", async () => {
      shell = install_fake_shell();
      const cache = new FakeAttachmentCache(shell);
      const copies: (string | null)[] = [];
      shell.handle("copy_file_to_clipboard", ({ headers, bytes }) => (copies.push(`${headers.get("x-quorvin-filename")}:${bytes?.length}`), null));
      set_block_file_receive("me", false);
      const bytes = new TextEncoder().encode("第三版的评审材料");
      const digest = to_base64url(incremental_blake3().update(bytes).digest());
      cache.files.set("me\nf1", { filename: "报告.pdf", bytes });
      const pdf = attachment({ id: "f1", filename: "报告.pdf", mime: "application/pdf", size: String(bytes.length), blake3: digest });
      install_fake_fetch((call) => json_reply(200, call.path === "/files/f1/access" ? { accessible: true } : { ...pdf, chunkSize: 5_242_880, chunkCount: 1 }));
      const { dialog } = await open_card([{ sender: "林晓", at: AT, text: "", attachments: [{ kind: "文件", name: "报告.pdf", slot: 0 }] }], [pdf]);
      const action = () => dialog.querySelector<HTMLButtonElement>(".file-card-action");
      await vi.waitFor(() => expect(action()?.textContent).toBe("点击保存文件"), WAIT);

      await act(async () => action()!.click());
      await vi.waitFor(() => expect(dialog.querySelector(".file-card-detail")?.textContent).toBe("0.02 KB · 已下载"), WAIT);
      expect(cache.calls.filter((c) => c === "save_downloaded_file")).toHaveLength(1);

      const menu_entries = async () => {
        await act(async () => void dialog.querySelector(".chat-record-file")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 40 })));
        const menu = document.querySelector('[aria-label="文件菜单"]') as HTMLElement;
        return [...menu.querySelectorAll<HTMLButtonElement>("button.message-menu-item")];
      };
      const entries = await menu_entries();
      expect(entries.map((b) => b.textContent)).toEqual(["复制", "下载", "打开文件所在目录"]);
      await act(async () => entries[0]!.click());
      await vi.waitFor(() => expect(copies).toEqual([`${encodeURIComponent("报告.pdf")}:24`]), WAIT);
      await act(async () => (await menu_entries()).find((b) => b.textContent === "下载")!.click());
      await vi.waitFor(() => expect(cache.calls.filter((c) => c === "save_downloaded_file")).toHaveLength(2), WAIT);
    });
  });

  it("a failed check reads as such", async () => {
    install_fake_fetch(() => json_reply(500, { error: { code: "internal" } }));
    const { dialog } = await open_card([{ sender: "林晓", at: AT, text: "", attachments: [{ kind: "文件", name: "报告.pdf", slot: 0 }] }]);
    await vi.waitFor(() => expect(dialog.textContent).toContain("暂时无法检查文件状态"), WAIT);
  });

  it("marks the hit in the card, a ligature found by its letters", async () => {
    install_fake_fetch(() => json_reply(200, { accessible: true }));
    const entries: ChatRecordEntry[] = [{ sender: "林晓", at: AT, text: "前言" }, { sender: "陈默", at: AT, text: "the ﬁnal plan" }];
    expect(record_hit_snippet(entries, "FI")).toBe("陈默：the ﬁnal plan");
    await open_card(entries, [], "fi");
    expect([...view.host.querySelectorAll(".chat-record-card-hit mark.chat-search-match")].map((m) => m.textContent)).toEqual(["ﬁ"]);
  });

  it("formats entry times with shared formatters, never a toLocale call per entry", async () => {
    install_fake_fetch(() => json_reply(200, { accessible: true }));
    const calls = (["toLocaleString", "toLocaleDateString", "toLocaleTimeString"] as const).map((name) => vi.spyOn(Date.prototype, name));
    const entries = Array.from({ length: 30 }, (_, i): ChatRecordEntry => ({ sender: `成员${i % 3}`, at: AT, text: `第${i}条` }));
    await open_card(entries);
    expect(chat_record_text(entries).split("\n\n")).toHaveLength(30);
    for (const spy of calls) expect(spy).not.toHaveBeenCalled();
  });

  it("groups entries like a conversation: a new day or sender starts a head", () => {
    const rows = record_rows([
      { sender: "甲", at: AT, text: "1" },
      { sender: "甲", at: AT, text: "2" },
      { sender: "甲", at: AT, text: "3", avatarId: 9 },
      { sender: "乙", at: AT, text: "4" },
      { sender: "乙", at: NEXT_DAY, text: "5" },
    ]);
    expect(rows.map((r) => [r.showTime, r.showSender])).toEqual([
      [true, true],
      [false, false],
      [false, true],
      [false, true],
      [true, true],
    ]);
  });
});
