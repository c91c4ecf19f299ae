// Sending, forwarding, recalling and deleting against a fake service: lost replies, retries per
// conversation, commit order, deletion problems and the cache's outcome, forward limits and the
// key migration, the local recall window and the composer's refusals.
import { describe, expect, it, vi } from "vitest";
import { api_request } from "../../service/client/api";
import { install_fake_fetch, json_reply, type FakeCall, use_signed_in_session } from "../../service/client/test-fetch";
import { DraftStore, type DraftAttachment } from "./draft-store";
import { MessageOperations, type OperationDeps, type UploadQueue } from "./message-operations";
import type { MessageRecord } from "../model/records";
import {
  CommitSlots,
  DELETE_FORBIDDEN,
  FORWARD_CANCELLED,
  FORWARD_TOO_LONG,
  FORWARD_TOO_MANY,
  forward_images,
  IMAGE_PREVIEW_BUDGET,
  NO_UPLOAD_QUEUE,
  OFFLINE_NOTICE,
  QUOTE_GONE_NOTICE,
  RECALL_EXPIRED,
  RECALL_NOT_FOUND,
  recall_error_text,
  delete_error_text,
  TOO_MANY_ATTACHMENTS,
} from "./send-rules";
import { ApiError } from "../../service/client/api-error";
import { inert_operation_deps } from "./test-operations";
import { attachment, message } from "../model/test-records";

const T0 = Date.parse("2026-03-01T08:00:00.000Z");

use_signed_in_session();

interface Harness {
  ops: MessageOperations;
  drafts: DraftStore;
  known: Map<string, MessageRecord[]>;
  merged: MessageRecord[];
  sounds: string[];
  logs: string[];
  clock: { now: number };
  state: { connected: boolean; locked: boolean; selected: string };
  calls: FakeCall[];
  posts: () => FakeCall[];
}

function harness(responder: (call: FakeCall) => Response | Promise<Response>, over: Partial<OperationDeps> = {}): Harness {
  const { calls } = install_fake_fetch(responder);
  const drafts = new DraftStore("u1", null);
  const known = new Map<string, MessageRecord[]>();
  const merged: MessageRecord[] = [];
  const sounds: string[] = [];
  const logs: string[] = [];
  const clock = { now: T0 };
  const state = { connected: true, locked: false, selected: "c1" };
  let n = 0;
  const deps = inert_operation_deps(known, drafts, {
    request: (path, call) => api_request(path, call),
    merge: (id, messages) => {
      merged.push(...messages);
      known.set(id, [...(known.get(id) ?? []), ...messages]);
    },
    selected: () => state.selected,
    connected: () => state.connected,
    isLocked: () => state.locked,
    fileKey: async () => new Uint8Array(32).fill(7),
    playSound: (name, key) => void sounds.push(key ? `${name} ${key}` : name),
    now: () => clock.now,
    serviceNow: () => clock.now,
    log: (text) => void logs.push(text),
    uuid: () => `cmid-${++n}`,
    setInterval: () => 0,
    clearInterval: () => {},
    ...over,
  });
  const ops = new MessageOperations(deps);
  return { ops, drafts, known, merged, sounds, logs, clock, state, calls, posts: () => calls.filter((c) => c.method === "POST") };
}

const accepted = (conversation: string, cmid: string, id = `srv-${cmid}`): MessageRecord =>
  message({ id, conversationId: conversation, senderUserId: "u1", clientMessageId: cmid, seq: "9", text: "hi" });

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("sending texts", () => {
  it("a lost reply whose copy then arrives by notice is not posted again", async () => {
    const h = harness(() => {
      throw new TypeError("Failed to fetch");
    });
    h.drafts.set_text("c1", " 你好 ");
    await h.ops.send();
    await settle();
    expect(h.posts()).toHaveLength(1);
    expect(h.posts()[0]!.body).toEqual({ clientMessageId: "cmid-1", text: "你好" });
    expect(h.ops.state.pending[0]).toMatchObject({ sendState: "failed", sendError: "网络连接失败，请检查网络后重试", id: "local:cmid-1" });
    expect(h.drafts.get("c1").text).toBe("");
    // The service had accepted it: its notice copy arrives.
    h.known.set("c1", [accepted("c1", "cmid-1")]);
    h.clock.now += 5_000;
    h.ops.retry_tick(true);
    await settle();
    expect(h.posts()).toHaveLength(1);
    expect(h.ops.state.pending).toEqual([]);
  });

  it("checks each pending message in its own conversation, not the selected one", async () => {
    const h = harness(() => json_reply(503, { error: "unavailable" }));
    h.drafts.set_text("c2", "第二个会话");
    h.state.selected = "c2";
    await h.ops.send();
    await settle();
    expect(h.ops.state.pending[0]).toMatchObject({ conversationId: "c2", sendState: "failed" });
    // c2's text was accepted meanwhile; another conversation is open now.
    h.state.selected = "c1";
    h.known.set("c2", [accepted("c2", "cmid-1")]);
    h.clock.now += 120_000;
    h.ops.retry_tick(false);
    await settle();
    expect(h.posts()).toHaveLength(1);
    expect(h.ops.state.pending).toEqual([]);
  });

  it("retries a 503 on its schedule and a focus 1 s after the failure, a 400 only by hand", async () => {
    let status = 503;
    const h = harness((call) => (call.method === "POST" ? json_reply(status, { error: "x" }) : json_reply(200, {})));
    h.drafts.set_text("c1", "a");
    await h.ops.send();
    await settle();
    const times: number[] = [];
    for (const wait of [2_000, 4_000, 8_000]) {
      h.clock.now += wait - 1;
      h.ops.retry_tick(false);
      await settle();
      const before = h.posts().length;
      h.clock.now += 1;
      h.ops.retry_tick(false);
      await settle();
      times.push(h.posts().length - before);
    }
    expect(times).toEqual([1, 1, 1]);
    h.clock.now += 999;
    h.ops.retry_tick(true);
    await settle();
    expect(h.posts()).toHaveLength(4);
    h.clock.now += 1;
    h.ops.retry_tick(true);
    await settle();
    expect(h.posts()).toHaveLength(5);
    status = 400;
    h.clock.now += 1_000;
    h.ops.retry_tick(true);
    await settle();
    expect(h.posts()).toHaveLength(6);
    h.clock.now += 120_000;
    h.ops.retry_tick(true);
    await settle();
    expect(h.posts()).toHaveLength(6);
    h.ops.retry_message(h.ops.state.pending[0]!);
    await settle();
    expect(h.posts()).toHaveLength(7);
  });

  it("commits a text queued after attachments after them", async () => {
    const slots = new CommitSlots();
    const order: string[] = [];
    let upload_release: (() => void) | null = null;
    const uploads: UploadQueue = {
      reserve_message_commit: (id) => slots.reserve_message_commit(id),
      enqueue: async (job) => {
        const slot = slots.reserve_message_commit(job.conversationId);
        job.onQueued?.();
        await slot.ready;
        await new Promise<void>((resolve) => (upload_release = resolve));
        order.push(`upload ${job.clientMessageId}`);
        slot.release();
      },
      retry_failed: () => {},
    };
    const h = harness(
      (call) => {
        order.push(`post ${(call.body as { clientMessageId: string }).clientMessageId}`);
        return json_reply(200, { message: accepted("c1", (call.body as { clientMessageId: string }).clientMessageId) });
      },
      { uploads: () => uploads },
    );
    const draft = h.drafts as unknown as { drafts: Map<string, unknown> };
    draft.drafts.set("c1", { ...h.drafts.get("c1"), attachments: [{ id: "a1", source: { name: "a.png" } } satisfies DraftAttachment] });
    await h.ops.send();
    h.drafts.set_text("c1", "之后的文字");
    await h.ops.send();
    await settle();
    expect(order).toEqual([]);
    upload_release!();
    await settle();
    await settle();
    expect(order).toEqual(["upload cmid-1", "post cmid-2"]);
    expect(h.sounds).toEqual(["发送消息 send:cmid-2"]);
  });

  it.each([
    ["offline", (h: Harness) => void (h.state.connected = false), OFFLINE_NOTICE],
    ["quoting a recalled message", (h: Harness) => h.known.set("c1", [message({ id: "q1", recalledAt: "2026-03-01T08:00:00Z", text: null })]), QUOTE_GONE_NOTICE],
    ["21 attachments", (h: Harness) => void (h.drafts as unknown as { drafts: Map<string, unknown> }).drafts.set("c1", { ...h.drafts.get("c1"), text: "x", attachments: Array.from({ length: 21 }, (_, i) => ({ id: `a${i}`, source: {} })) }), TOO_MANY_ATTACHMENTS],
    ["attachments without an upload manager", (h: Harness) => void (h.drafts as unknown as { drafts: Map<string, unknown> }).drafts.set("c1", { ...h.drafts.get("c1"), text: "x", attachments: [{ id: "a", source: {} }] }), NO_UPLOAD_QUEUE],
  ])("refuses %s with a notice and takes nothing", async (_name, arrange, text) => {
    const h = harness(() => json_reply(200, {}));
    h.drafts.set_text("c1", "内容");
    h.ops.quote_message(message({ id: "q1" }), "李四");
    arrange(h);
    const before = h.drafts.get("c1");
    await h.ops.send();
    expect(h.drafts.get("c1").notice).toBe(text);
    expect(h.drafts.get("c1").text).toBe(before.text);
    expect(h.posts()).toHaveLength(0);
  });

  it.each<[string, UploadQueue["enqueue"], string, number]>([
    ["a job the queue refuses (a size check)", async () => Promise.reject(new Error("单个文件不能超过 1GB（1024MiB），请选择较小的文件")), "单个文件不能超过 1GB（1024MiB），请选择较小的文件", 0],
    ["a job the queue drops (a manager ended meanwhile)", async () => {}, NO_UPLOAD_QUEUE, 0],
    ["a job the queue takes: the draft is handed over, the busy token held for the upload", (job) => (job.onQueued?.(), new Promise(() => {})), "", 1],
  ])("%s", async (_name, enqueue, notice, busy_after) => {
    const uploads: UploadQueue = { reserve_message_commit: (id) => new CommitSlots().reserve_message_commit(id), enqueue, retry_failed: () => {} };
    let busy = 0;
    const released: string[] = [];
    const h = harness(() => json_reply(200, {}), {
      uploads: () => uploads,
      acquireBusy: () => {
        busy += 1;
        return () => void (busy -= 1);
      },
    });
    const files = ["a.png", "b.pdf"].map((name) => ({ id: name, source: { name, release: () => void released.push(name) } }) satisfies DraftAttachment);
    (h.drafts as unknown as { drafts: Map<string, unknown> }).drafts.set("c1", { ...h.drafts.get("c1"), text: "附件说明", attachments: files });
    await h.ops.send();
    await settle();
    const kept = notice === "" ? { text: "", attachments: [] } : { text: "附件说明", attachments: files };
    expect(h.drafts.get("c1")).toMatchObject({ ...kept, notice });
    expect([released, busy, h.ops.state.submitting.size]).toEqual([[], busy_after, 0]);
  });

  it("frees the voice composer once the recording is queued: no waiting for its upload, no busy token held for it", async () => {
    let busy = 0;
    const uploads: UploadQueue = { reserve_message_commit: (id) => new CommitSlots().reserve_message_commit(id), enqueue: (job) => (job.onQueued?.(), new Promise(() => {})), retry_failed: () => {} };
    const h = harness(() => json_reply(200, {}), {
      uploads: () => uploads,
      acquireBusy: () => {
        busy += 1;
        return () => void (busy -= 1);
      },
    });
    let done = false;
    void h.ops.send_voice({ file: { id: "v1", source: { name: "语音.mp3" } } as DraftAttachment, durationMs: 3_000 }).then(() => (done = true));
    await settle();
    expect([done, busy]).toEqual([true, 0]);
    // A queue that ends the job without taking it: the composer keeps the recording and says so.
    const dropping: UploadQueue = { ...uploads, enqueue: async () => {} };
    const later = harness(() => json_reply(200, {}), { uploads: () => dropping });
    await expect(later.ops.send_voice({ file: { id: "v2", source: { name: "语音.mp3" } } as DraftAttachment, durationMs: 3_000 })).rejects.toThrow("当前无法发送语音，请重新连接后重试");
  });

  it("refuses a voice message while its quote's message is recalled; a valid quote goes with it", async () => {
    const jobs: { quoteMessageId: string | null }[] = [];
    const uploads: UploadQueue = { reserve_message_commit: (id) => new CommitSlots().reserve_message_commit(id), enqueue: async (job) => void (jobs.push(job), job.onQueued?.()), retry_failed: () => {} };
    const h = harness(() => json_reply(200, {}), { uploads: () => uploads });
    const voice = { file: { id: "v1", source: { name: "语音.mp3" } } as DraftAttachment, durationMs: 3_000 };
    h.ops.quote_message(message({ id: "q1" }), "李四");
    await h.ops.send_voice(voice);
    h.ops.quote_message(message({ id: "q1" }), "李四");
    h.known.set("c1", [message({ id: "q1", recalledAt: "2026-03-01T08:00:00Z", text: null })]);
    await expect(h.ops.send_voice(voice)).rejects.toThrow(QUOTE_GONE_NOTICE);
    expect(jobs.map((j) => j.quoteMessageId)).toEqual(["q1"]);
  });

  it("sends the quote, drops it, and ends a re-edit with the text from before it", async () => {
    const h = harness((call) => json_reply(200, { message: accepted("c1", (call.body as { clientMessageId: string }).clientMessageId) }));
    h.drafts.set_text("c1", "之前");
    const own = message({ id: "m5", senderUserId: "u1", text: "撤回的文字", acceptedAt: new Date(T0 - 10_000).toISOString() });
    await h.ops.recall(own);
    h.ops.start_re_edit(own);
    expect(h.drafts.get("c1").text).toBe("撤回的文字");
    expect(h.ops.update_block_reason()).toBe("请先完成消息发送、编辑或引用，再更新");
    h.ops.quote_message(message({ id: "q1", seq: "4" }), "李四");
    await h.ops.send();
    await settle();
    const post = h.posts().find((c) => c.path.endsWith("/messages"))!;
    expect(post.body).toEqual({ clientMessageId: "cmid-1", text: "撤回的文字", quoteMessageId: "q1" });
    expect(h.drafts.get("c1").text).toBe("之前");
    expect(h.ops.state.quotes.size).toBe(0);
    expect(h.ops.state.recalledDrafts.has("m5")).toBe(false);
    expect(h.ops.update_block_reason()).toBeNull();
  });
});

describe("deleting", () => {
  it("reports each distinct failure with its count, and the messages not attempted", async () => {
    const h = harness((call) => {
      const id = (call.body as { messageId: string }).messageId;
      return id === "m2" ? json_reply(400, { error: "message_pinned" }) : json_reply(204, null);
    });
    const messages = ["m1", "m2", "m3"].map((id) => message({ id }));
    const result = await h.ops.delete_selection(messages, "SELF");
    expect([...result.completed]).toEqual(["m1", "m3"]);
    expect(result.problems).toEqual(["1 条：已置顶的消息不能删除"]);
    expect(h.sounds).toEqual(["删除消息"]);

    const controller = new AbortController();
    const h2 = harness(() => {
      controller.abort();
      return json_reply(204, null);
    });
    const aborted = await h2.ops.delete_selection(messages, "EVERYONE", controller.signal);
    expect(aborted.completed.size).toBe(0);
    expect(aborted.problems).toEqual(["1 条：删除失败，请检查连接后重试", "2 条未处理"]);
  });

  it("a delete the service accepted is a success even when the cache's removal fails", async () => {
    const h = harness(() => json_reply(204, null), { applyDeletions: () => Promise.reject(new Error("database is locked")) });
    await expect(h.ops.delete_message(message({ id: "m1" }), "EVERYONE")).resolves.toBeUndefined();
    expect(h.logs).toEqual(["本地删除消息失败"]);
    const result = await h.ops.delete_selection([message({ id: "m2" })], "SELF");
    expect(result).toEqual({ completed: new Set(["m2"]), problems: [] });
  });

  it.each([
    [new ApiError(400, "message_pinned"), "已置顶的消息不能删除"],
    [new ApiError(403, "message_delete_forbidden"), DELETE_FORBIDDEN],
    [new TypeError("Failed to fetch"), "网络连接失败，请检查网络后重试"],
    [new ApiError(404, "message_not_found"), "删除失败，请检查连接后重试"],
  ])("delete error %o", (error, text) => expect(delete_error_text(error)).toBe(text));
});

describe("recalling", () => {
  it("refuses 121 s after sending without a request", async () => {
    const h = harness(() => json_reply(200, {}));
    const own = message({ senderUserId: "u1", acceptedAt: new Date(T0 - 121_000).toISOString() });
    await expect(h.ops.recall(own)).rejects.toThrow(RECALL_EXPIRED);
    expect(h.calls).toHaveLength(0);
  });

  it.each([
    [new ApiError(400, "recall_window_expired"), RECALL_EXPIRED],
    [new ApiError(404, "message_not_found"), RECALL_NOT_FOUND],
    [new ApiError(500, "HTTP_500"), "文件服务请求失败，请重新登录后重试"],
    [new Error("boom"), "撤回失败，请检查连接后重试"],
  ])("recall error %o", (error, text) => expect(recall_error_text(error)).toBe(text));
});

describe("forwarding", () => {
  const image = (id: string, preview: string, over = {}) => attachment({ id, mime: "image/png", imageWidth: 100, imageHeight: 80, imagePreview: preview, ...over });

  it("refuses 21 files and an over-long text before any request", async () => {
    const h = harness(() => json_reply(200, {}));
    await expect(h.ops.forward_selection("c2", "x", "f1", Array.from({ length: 21 }, (_, i) => attachment({ id: `f${i}` })))).rejects.toThrow(FORWARD_TOO_MANY);
    await expect(h.ops.forward_selection("c2", "x".repeat(16_385), "f1", [])).rejects.toThrow(FORWARD_TOO_LONG);
    expect(h.calls).toHaveLength(0);
  });

  it("sends previews within the budget, empty ones past it or not base64, no data for plain files", () => {
    const big = "A".repeat(24_576);
    const images = forward_images([
      image("i1", big),
      image("i2", big),
      image("i3", big),
      image("i4", "QUJD"),
      image("i5", "not base64!"),
      image("i6", "QUJD", { imageWidth: 0 }),
      image("i7", "QUJD", { mime: "video/mp4", imageHeight: 65_535 }),
      attachment({ id: "p1" }),
      image("i8", "A".repeat(24_580)),
    ]);
    expect(images.map((i) => [i.fileId, i.imagePreview.length])).toEqual([
      ["i1", 24_576],
      ["i2", 24_576],
      ["i3", 24_576],
      ["i4", 4],
      ["i5", 0],
      ["i7", 4],
      ["i8", 0],
    ]);
    expect(images.reduce((n, i) => n + i.imagePreview.length, 0)).toBeLessThanOrEqual(IMAGE_PREVIEW_BUDGET);
  });

  it("migrates the files' keys when the service asks, wiping them, then posts once more", async () => {
    let posts = 0;
    const keys: Uint8Array[] = [];
    const h = harness(
      (call) => {
        posts += 1;
        if (posts === 1) return json_reply(409, { error: "file_key_migration_pending" });
        return json_reply(200, { message: accepted("c2", (call.body as { clientMessageId: string }).clientMessageId) });
      },
      {
        fileKey: async () => {
          const key = new Uint8Array(32).fill(9);
          keys.push(key);
          return key;
        },
      },
    );
    const done = vi.fn();
    await h.ops.forward_selection("c2", "转发", "fw-1", [attachment({ id: "f1" }), attachment({ id: "f2" })], done);
    expect(h.posts().map((c) => c.body)).toEqual([
      { text: "转发", clientMessageId: "fw-1", forwardFileIds: ["f1", "f2"] },
      { text: "转发", clientMessageId: "fw-1", forwardFileIds: ["f1", "f2"] },
    ]);
    expect(keys.every((k) => k.every((b) => b === 0))).toBe(true);
    expect(done).toHaveBeenCalledOnce();
    expect(h.sounds).toEqual(["发送消息 send:fw-1"]);

    const controller = new AbortController();
    const h2 = harness(() => json_reply(409, { error: "file_key_migration_pending" }), {
      fileKey: async () => {
        controller.abort();
        return new Uint8Array(32);
      },
    });
    await expect(h2.ops.forward_selection("c2", "转发", "fw-2", [attachment({ id: "f1" }), attachment({ id: "f2" })], undefined, controller.signal)).rejects.toThrow(FORWARD_CANCELLED);
    expect(h2.posts()).toHaveLength(1);
  });
});

describe("placeholders", () => {
  it("merges returned copies that finished or moved on", async () => {
    const placeholder = (id: string, chunkCount: number) => message({ id, file: attachment({ id: "", chunkCount }), text: null, payloadKind: "FILE" });
    const h = harness((call) => {
      expect((call.body as { ids: string[] }).ids).toEqual(["p1", "p2", "p3"]);
      return json_reply(200, {
        messages: [
          { ...placeholder("p1", 3), file: attachment({ id: "file-1", chunkCount: 3 }) },
          placeholder("p2", 3),
          placeholder("p3", 5),
        ],
      });
    });
    h.known.set("c1", [placeholder("p1", 3), placeholder("p2", 3), placeholder("p3", 3), message({ id: "m9" })]);
    h.ops.poll_attachment_updates("c1");
    await settle();
    await settle();
    expect(h.merged.map((m) => m.id)).toEqual(["p1", "p3"]);
  });

  it.each([
    ["a copy of another conversation", { conversationId: "c2" }],
    ["a copy without a valid seq", { seq: "x" }],
    ["a copy whose file is no record", { file: "file-2" }],
    ["a copy without an id", { id: "" }],
  ])("merges nothing of a reply that holds %s", async (_name, fault) => {
    const placeholder = (id: string) => message({ id, file: attachment({ id: "", chunkCount: 3 }), text: null, payloadKind: "FILE" });
    const finished = (id: string) => ({ ...placeholder(id), file: attachment({ id: `file-${id}`, chunkCount: 3 }) });
    const h = harness(() => json_reply(200, { messages: [finished("p1"), { ...finished("p2"), ...fault }] }));
    h.known.set("c1", [placeholder("p1"), placeholder("p2")]);
    h.ops.poll_attachment_updates("c1");
    await settle();
    await settle();
    expect(h.merged).toEqual([]);
  });
});

it("shows its user texts as written", () => {
  expect(DELETE_FORBIDDEN).toBe("你没有为所有人删除这条消息的权限，请刷新群资料");
  expect(FORWARD_CANCELLED).toBe("转发已取消");
  expect(FORWARD_TOO_LONG).toBe("聊天记录过长，请减少所选消息后重试");
  expect(FORWARD_TOO_MANY).toBe("一次最多转发 20 个附件");
  expect(NO_UPLOAD_QUEUE).toBe("发送队列尚未就绪，请重试");
  expect(OFFLINE_NOTICE).toBe("当前未连接到服务器，请稍后重试");
  expect(RECALL_EXPIRED).toBe("消息已超过 2 分钟，无法撤回");
  expect(RECALL_NOT_FOUND).toBe("消息不存在或你已无权撤回，请刷新会话");
});
