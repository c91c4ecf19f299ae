import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../service/client/test-fetch";
import type { ContactRecord } from "../contacts/contact-records";
import { CHAT_RECORD_MARKER, encode_chat_record, parse_chat_record } from "../model/chat-record";
import type { AttachmentDescriptor } from "../model/records";
import { attachment, direct, group, message } from "../model/test-records";
import {
  FORWARD_TOO_LONG_TEXT,
  FORWARD_TOO_MANY_FILES_TEXT,
  ForwardClientIds,
  build_forward_record,
  delete_failure_text,
  forward_limit_text,
  forward_recipients,
  recent_forward_recipients,
  recipient_matches,
  remember_forward_recipient,
  type ForwardRecipient,
} from "./forward-rules";
import { send_forward } from "./forward-send";

const AT = "2026-03-04T05:06:07.000Z";
const context = { senderName: (m: { senderUserId: string }) => `name-${m.senderUserId}`, avatarId: (m: { senderUserId: string }) => (m.senderUserId === "u2" ? 5 : null) };
const file = (id: string, overrides: Partial<AttachmentDescriptor> = {}) => attachment({ id, filename: `${id}.pdf`, ...overrides });

describe("build_forward_record", () => {
  it("writes one entry per message in seq order with names, times, avatars, slots over distinct files and voice lengths", () => {
    const shared = file("f1");
    const items = [
      message({ id: "m3", seq: "3", text: "", files: [shared, file("v", { filename: "v.mp3", mime: "audio/mpeg", voiceDurationMs: 4200 })], acceptedAt: AT }),
      message({ id: "m1", seq: "1", text: "你好", senderUserId: "u9", acceptedAt: AT }),
      message({ id: "m2", seq: "2", text: "见附件", files: [shared, file("p", { filename: "p.png", mime: "image/png" })], acceptedAt: AT }),
      message({ id: "m4", seq: "4", text: "撤回的", recalledAt: AT, files: [file("gone")], acceptedAt: AT }),
    ];
    const record = build_forward_record(items, context);
    expect(record.files.map((f) => f.id)).toEqual(["f1", "p", "v"]);
    expect(record.entries).toEqual([
      { sender: "name-u9", at: AT, text: "你好" },
      { sender: "name-u2", at: AT, text: "见附件", avatarId: 5, attachments: [{ kind: "文件", name: "f1.pdf", slot: 0 }, { kind: "图片", name: "p.png", slot: 1 }] },
      { sender: "name-u2", at: AT, text: "", avatarId: 5, attachments: [{ kind: "文件", name: "f1.pdf", slot: 0 }, { kind: "语音", name: "v.mp3", slot: 2, duration: 4200 }] },
      { sender: "name-u2", at: AT, text: "[已撤回的消息]", avatarId: 5 },
    ]);
    expect(parse_chat_record(record.text)).toEqual(record.entries);
  });

  it("keeps a forwarded record's own text, so that it nests", () => {
    const inner = encode_chat_record([{ sender: "a", at: AT, text: "x" }]);
    const { entries } = build_forward_record([message({ text: inner })], context);
    expect(entries[0]!.text).toBe(inner);
  });
});

describe("forward limits", () => {
  const many = (n_messages: number, n_files: number) =>
    Array.from({ length: n_messages }, (_, i) => message({ id: `m${i}`, seq: String(i + 1), files: i < n_files ? [file(`f${i}`)] : [] }));

  it.each([
    ["25 messages with 21 distinct files", many(25, 21), FORWARD_TOO_MANY_FILES_TEXT],
    ["25 messages with 20 distinct files", many(25, 20), null],
    ["one file in 21 messages, counted once", Array.from({ length: 21 }, (_, i) => message({ id: `m${i}`, seq: String(i + 1), files: [file("same")] })), null],
  ])("%s", (_, items, expected) => expect(forward_limit_text(build_forward_record(items, context))).toBe(expected));

  it("a record of 16,385 characters is too long, 16,384 is not", () => {
    const bare = build_forward_record([message({ text: "字" })], context).text.length - 1;
    const of = (length: number) => build_forward_record([message({ text: "字".repeat(length - bare) })], context);
    expect(of(16_384).text).toHaveLength(16_384);
    expect(forward_limit_text(of(16_384))).toBeNull();
    expect(forward_limit_text(of(16_385))).toBe(FORWARD_TOO_LONG_TEXT);
  });
});

describe("send_forward", () => {
  use_signed_in_session();
  const contact: ForwardRecipient = { key: "user:u7", name: "C", avatarId: 1, userId: "u7" };
  const grp: ForwardRecipient = { key: "group:g1", name: "G", avatarId: 1, conversationId: "g1", group: true };
  const record = build_forward_record([message({ text: "hi", files: [file("f1")] })], context);

  it("sends nothing when a limit is broken", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, { id: "d1" }));
    const forwardSelection = vi.fn(async () => {});
    const items = Array.from({ length: 25 }, (_, i) => message({ id: `m${i}`, seq: String(i + 1), files: i < 21 ? [file(`f${i}`)] : [] }));
    await expect(send_forward(contact, build_forward_record(items, context), new ForwardClientIds(), { forwardSelection })).rejects.toThrow(FORWARD_TOO_MANY_FILES_TEXT);
    expect(calls).toHaveLength(0);
    expect(forwardSelection).not.toHaveBeenCalled();
  });

  it("opens the direct conversation of a contact first, and a retry reuses the client id; another target gets a new one", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, { id: "d1" }));
    let n = 0;
    const ids = new ForwardClientIds(() => `id-${++n}`);
    const seen: [string, string, string[]][] = [];
    let fail = true;
    const forwardSelection = vi.fn(async (conversation: string, _text: string, client: string, files: readonly AttachmentDescriptor[]) => {
      seen.push([conversation, client, files.map((f) => f.id)]);
      if (fail) throw new Error("转发失败，请重试");
    });
    await expect(send_forward(contact, record, ids, { forwardSelection })).rejects.toThrow("转发失败");
    fail = false;
    await send_forward(contact, record, ids, { forwardSelection });
    await send_forward(grp, record, ids, { forwardSelection });
    expect(calls.map((c) => [c.method, c.path, c.body])).toEqual([
      ["POST", "/conversations", { otherUserId: "u7" }],
      ["POST", "/conversations", { otherUserId: "u7" }],
    ]);
    expect(seen).toEqual([
      ["d1", "id-1", ["f1"]],
      ["d1", "id-1", ["f1"]],
      ["g1", "id-2", ["f1"]],
    ]);
    expect(ids.for("user:u7", record.text + " ")).toBe("id-3");
  });
});

/** A Map-backed storage in place of the page's localStorage. */
function memory_storage(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, String(v)),
  };
}

describe("recent forward recipients", () => {
  let localStorage: Storage;
  beforeEach(() => {
    localStorage = memory_storage();
    vi.stubGlobal("localStorage", localStorage);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("keeps six, newest first, and moves a reused key to the front", () => {
    for (const k of ["a", "b", "c", "d", "e", "f", "g"]) remember_forward_recipient("me", k);
    expect(recent_forward_recipients("me")).toEqual(["g", "f", "e", "d", "c", "b"]);
    remember_forward_recipient("me", "d");
    expect(recent_forward_recipients("me")).toEqual(["d", "g", "f", "e", "c", "b"]);
    expect(JSON.parse(localStorage.getItem("quorvin:recent-forward-recipients:me")!)).toEqual(["d", "g", "f", "e", "c", "b"]);
    expect(recent_forward_recipients("other")).toEqual([]);
  });

  it.each([["not JSON", "[\"a\""], ["an object", "{\"a\":1}"], ["numbers", "[1,2]"]])("%s reads as empty", (_, raw) => {
    localStorage.setItem("quorvin:recent-forward-recipients:me", raw);
    expect(recent_forward_recipients("me")).toEqual([]);
    remember_forward_recipient("me", "x");
    expect(recent_forward_recipients("me")).toEqual(["x"]);
  });

  it("ignores a failed write", () => {
    localStorage.setItem = () => {
      throw new DOMException("full", "QuotaExceededError");
    };
    expect(() => remember_forward_recipient("me", "x")).not.toThrow();
  });
});

describe("forward_recipients", () => {
  const contact = (id: string, displayName: string, remark = ""): ContactRecord => ({ id, displayName, accountNumber: `1${id.slice(1)}`, avatarId: 4, online: false, remark });

  it("replaces a contact by its direct conversation, keeps the file assistant's own key, and sorts in zh-CN order", () => {
    const list = forward_recipients(
      [
        direct("d1", { otherUser: { id: "u1", displayName: "张三", avatarId: 2, accountNumber: "101", online: false, isFileAssistant: false, lastReadSeq: "0" } }),
        // The service names the file assistant's peer after the user; the list calls it 文件传输助手.
        direct("fa", { otherUser: { id: "u0", displayName: "周宁", avatarId: 9, accountNumber: "100", online: false, isFileAssistant: true, lastReadSeq: "0" } }),
        group("g1", { group: { name: "阿尔法组", avatarId: 0, memberCount: 5, ownerUserId: "u1", inviteApprovalRequired: false, memberContactRestricted: false, fileSharingRestricted: false } }),
        group("g2", { group: { name: "", avatarId: 3, ownerUserId: "u1", inviteApprovalRequired: false, memberContactRestricted: false, fileSharingRestricted: false } as never }),
      ],
      [contact("u1", "张三", "老张"), contact("u2", "李四"), contact("u3", "Bob")],
    );
    expect(list).toEqual([
      { key: "group:g1", name: "阿尔法组", avatarId: 1, conversationId: "g1", group: true, detail: "共 5 人" },
      { key: "user:u1", name: "老张", avatarId: 4, conversationId: "d1", userId: "u1", detail: "#101" },
      { key: "user:u2", name: "李四", avatarId: 4, userId: "u2", detail: "#12" },
      { key: "group:g2", name: "群聊", avatarId: 3, conversationId: "g2", group: true },
      { key: "assistant:fa", name: "文件传输助手", avatarId: 9, conversationId: "fa", fileAssistant: true },
      // The zh-CN collation puts Han names (by pinyin) before Latin ones.
      { key: "user:u3", name: "Bob", avatarId: 4, userId: "u3", detail: "#13" },
    ]);
  });

  it("the search folds NFKC and case; a person also matches by number, a group only by name", () => {
    const person: ForwardRecipient = { key: "user:u1", name: "Ｆｉｎｎ", avatarId: 1, userId: "u1", detail: "#2048" };
    const grp: ForwardRecipient = { key: "group:g", name: "组", avatarId: 1, group: true, detail: "共 2048 人" };
    expect([recipient_matches(person, "finn"), recipient_matches(person, "#204"), recipient_matches(grp, "2048"), recipient_matches(grp, " ")]).toEqual([true, true, false, true]);
  });
});

describe("delete problem lines", () => {
  it.each([
    [2, ["1 条：删除失败，请检查连接后重试", "1 条未处理"], "2 条消息未删除。1 条：删除失败，请检查连接后重试；1 条未处理"],
    [1, [], "删除失败，请重试"],
  ])("%i failed", (failed, problems, expected) => expect(delete_failure_text(failed, problems)).toBe(expected));
});

it("the record marker leads every built record", () => {
  expect(build_forward_record([message()], context).text.startsWith(CHAT_RECORD_MARKER)).toBe(true);
});

it("shows its user texts as written", () => {
  expect(FORWARD_TOO_LONG_TEXT).toBe("聊天记录过长，请关闭弹窗并减少所选消息。");
  expect(FORWARD_TOO_MANY_FILES_TEXT).toBe("每份聊天记录最多转发 20 个附件，请减少所选消息。");
});
