import { describe, expect, it } from "vitest";
import { BusyTokens, FINISHED_RECORD_MS, TransferStatusStore, type StatusTimers, type TransferStatus } from "../files/transfer-status";
import { read_send_with_ctrl_enter, SEND_KEY_SAVE_FAILED, send_key_storage_key, write_send_with_ctrl_enter, effective_send_with_ctrl_enter } from "../messages/compose/send-key-setting";
import { BUSY_REASON, TRANSFER_REASON, UpdateGuard, type DirectTransferEntry } from "./update-guard";

function fake_timers() {
  let now = 0;
  const due = new Map<number, { at: number; run: () => void }>();
  let next = 1;
  const timers: StatusTimers = {
    setTimeout: (run, ms) => {
      due.set(next, { at: now + ms, run });
      return next++;
    },
    clearTimeout: (handle) => void due.delete(handle as number),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [id, timer] of [...due]) if (timer.at <= now) (due.delete(id), timer.run());
  };
  return { timers, advance };
}

const record = (id: string, status: string, over: Partial<TransferStatus> = {}): TransferStatus => ({
  id, conversationId: "c1", filename: "a.pdf", size: 10, transferred: 0, speed: 0, status, outgoing: true, ...over,
});

describe("TransferStatusStore", () => {
  it("keeps records in insertion order with a new list per change, merges, and removes finished ones after 5 s", () => {
    const { timers, advance } = fake_timers();
    const store = new TransferStatusStore(timers);
    let changes = 0;
    store.subscribe(() => changes++);
    store.put(record("a", "上传中"));
    store.put(record("b", "下载中", { outgoing: false }));
    const before = store.list();
    store.merge({ id: "a", transferred: 5 });
    expect(store.list()).not.toBe(before);
    expect(store.list().map((r) => [r.id, r.transferred])).toEqual([["a", 5], ["b", 0]]);
    store.finish("a", "已完成");
    store.finish("missing", "已完成");
    advance(FINISHED_RECORD_MS - 1);
    expect(store.list().map((r) => r.id)).toEqual(["a", "b"]);
    advance(1);
    expect(store.list().map((r) => r.id)).toEqual(["b"]);
    expect(changes).toBe(5);
  });

  it("keeps a persistent failure, and a put cancels a pending removal", () => {
    const { timers, advance } = fake_timers();
    const store = new TransferStatusStore(timers);
    store.put(record("p", "上传中", { persistent: true }));
    store.finish("p", "失败");
    store.put(record("q", "上传中"));
    store.finish("q", "失败");
    store.put(record("q", "上传中"));
    advance(10_000);
    expect(store.list().map((r) => [r.id, r.status])).toEqual([["p", "失败"], ["q", "上传中"]]);
  });
});

describe("BusyTokens", () => {
  it("is held while any token is, and a release is idempotent", () => {
    const tokens = new BusyTokens();
    let notes = 0;
    tokens.subscribe(() => notes++);
    const a = tokens.acquire();
    const b = tokens.acquire();
    a();
    a();
    expect(tokens.held()).toBe(true);
    b();
    expect([tokens.held(), notes]).toEqual([false, 4]);
  });
});

describe("the update guard", () => {
  function guard(busy: boolean, transfers: TransferStatus[], direct: DirectTransferEntry[] = []) {
    return new UpdateGuard({ busy: () => busy, transfers: () => transfers, direct: () => direct });
  }

  it.each([
    ["a busy token first", guard(true, [record("a", "已暂停")]), BUSY_REASON],
    ["then a paused upload", guard(false, [record("a", "已暂停")]), TRANSFER_REASON],
    ["a download", guard(false, [record("a", "下载中", { outgoing: false })]), TRANSFER_REASON],
    ["a direct transfer running", guard(false, [], [{ status: "传输中", outgoing: false }]), TRANSFER_REASON],
    ["an outgoing direct transfer waiting", guard(false, [], [{ status: "等待接收", outgoing: true }]), TRANSFER_REASON],
    ["an incoming one waiting is no transfer", guard(false, [], [{ status: "等待接收", outgoing: false }]), "blocked"],
    ["a received file not saved yet", guard(false, [], [{ status: "已完成", outgoing: false, unsaved: true }]), TRANSFER_REASON],
    ["a received file saved", guard(false, [], [{ status: "已完成", outgoing: false, unsaved: false }]), "blocked"],
    ["finished records are no transfer", guard(false, [record("a", "已完成"), record("b", "失败")]), "blocked"],
  ])("%s", (_name, g, expected) => {
    g.register({ check: () => null });
    g.register({ check: () => "blocked" });
    expect(g.reason()).toBe(expected);
  });

  it.each([
    ["recording while its busy token is held", true, "正在录音或处理语音，请完成后更新", "正在录音或处理语音，请完成后更新"],
    ["another busy operation", true, null, BUSY_REASON],
    ["recording without a busy token", false, "正在录音或处理语音，请完成后更新", "正在录音或处理语音，请完成后更新"],
  ])("a leading blocker's reason comes before the busy one: %s", (_name, busy, leading, expected) => {
    const g = guard(busy, [record("a", "上传中")]);
    g.register({ check: () => "blocked" });
    g.register({ check: () => leading, leading: true });
    expect(g.reason()).toBe(expected);
  });

  it("prepares by running every save step only when nothing blocks", () => {
    const g = guard(false, []);
    const saved: string[] = [];
    let reason: string | null = "正在录音或处理语音，请完成后更新";
    const remove = g.register({ check: () => reason, save: () => void saved.push("first") });
    g.register({ check: () => null, save: () => void saved.push("second") });
    expect(() => g.prepare()).toThrow("正在录音或处理语音，请完成后更新");
    expect(saved).toEqual([]);
    reason = null;
    g.prepare();
    remove();
    g.prepare();
    expect(saved).toEqual(["first", "second", "second"]);
  });
});

describe("the send-key setting", () => {
  it("reads only a stored true, writes true or false, logs a failed write, and has no effect on touch-only devices", () => {
    const data = new Map<string, string>();
    const storage = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
    const logs: string[] = [];
    expect(read_send_with_ctrl_enter(storage, "u1")).toBe(false);
    write_send_with_ctrl_enter(storage, "u1", true, (m) => void logs.push(m));
    expect([data.get(send_key_storage_key("u1")), read_send_with_ctrl_enter(storage, "u1"), read_send_with_ctrl_enter(storage, "u2")]).toEqual(["true", true, false]);
    data.set(send_key_storage_key("u1"), "yes");
    expect(read_send_with_ctrl_enter(storage, "u1")).toBe(false);
    const refusing = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("quota"); } };
    expect(read_send_with_ctrl_enter(refusing, "u1")).toBe(false);
    write_send_with_ctrl_enter(refusing, "u1", true, (m) => void logs.push(m));
    expect(logs).toEqual([SEND_KEY_SAVE_FAILED]);
    expect([effective_send_with_ctrl_enter(true, false), effective_send_with_ctrl_enter(true, true)]).toEqual([true, false]);
  });
});

it("shows its user texts as written", () => {
  expect(SEND_KEY_SAVE_FAILED).toBe("保存消息发送快捷键设置失败");
});
