import { describe, expect, it } from "vitest";
import type { MessageRecord } from "../model/records";
import { message } from "../model/test-records";
import { RANGE_SELECT_FAILED, SelectionModel } from "./selection-model";
import { RANGE_FAILED_TEXT } from "./selection-range";

const at = (seq: number, overrides: Partial<MessageRecord> = {}) => message({ id: `m${seq}`, seq: String(seq), ...overrides });

function model(loaded: MessageRecord[], gone = new Set<string>()) {
  const m = new SelectionModel({ resolve: (x) => (gone.has(x.id) ? null : x), loaded: () => loaded, get: async () => ({ messages: [], hasMore: true }) });
  m.set_scope('["me","c1","1"]');
  return m;
}
const ids = (m: SelectionModel) => m.get().items.map((x) => x.id);

describe("SelectionModel", () => {
  it("opens with one selectable message only with a scope and only once", () => {
    const loaded = [at(1), at(2), at(3, { clientMessageId: "m3" })];
    const m = new SelectionModel({ resolve: (x) => x, loaded: () => loaded });
    m.start(loaded[0]!);
    expect(m.get().current).toBe(false);
    m.set_scope("s");
    m.start(loaded[2]!);
    expect(m.get().current).toBe(false);
    m.start(loaded[1]!);
    m.start(loaded[0]!);
    expect(ids(m)).toEqual(["m2"]);
  });

  it("toggles, takes quick ranges of loaded selectable messages, sorts by seq and drops what stops resolving", () => {
    const gone = new Set<string>();
    const loaded = [at(1), at(2), at(3), at(4, { sendState: "failed" } as never), at(5)];
    const m = model(loaded, gone);
    m.start(loaded[4]!);
    m.toggle(loaded[0]!, true);
    m.update_quick_range(["m2", "m3", "m4", "m9"], ["m5"]);
    expect(ids(m)).toEqual(["m1", "m2", "m3"]);
    m.toggle(loaded[1]!, false);
    gone.add("m3");
    m.refresh();
    expect(ids(m)).toEqual(["m1"]);
  });

  it("runs one task at a time, refusing changes meanwhile, and keeps a failure's text or the fallback", async () => {
    const loaded = [at(1), at(2)];
    const m = model(loaded);
    m.start(loaded[0]!);
    let release!: () => void;
    const first = m.run(() => new Promise<void>((r) => (release = r)), "x");
    expect(m.get().busy).toBe(true);
    expect(await m.run(async () => {}, "x")).toBe(false);
    m.toggle(loaded[1]!, true);
    expect(ids(m)).toEqual(["m1"]);
    release();
    expect(await first).toBe(true);
    await m.run(async () => {
      throw new Error("转发失败：网络");
    }, "转发失败，请重试");
    expect(m.get().error).toBe("转发失败：网络");
    await m.run(async () => {
      throw new Error("");
    }, "转发失败，请重试");
    expect(m.get()).toMatchObject({ busy: false, error: "转发失败，请重试" });
  });

  it("a scope change ends the mode and aborts the running task without an error", async () => {
    const loaded = [at(1)];
    const m = model(loaded);
    m.start(loaded[0]!);
    let aborted = false;
    const task = m.run(
      (signal) =>
        new Promise<void>((_, reject) =>
          signal.addEventListener("abort", () => {
            aborted = true;
            reject(signal.reason);
          }),
        ),
      "x",
    );
    m.set_scope('["me","c2","1"]');
    await task;
    expect(aborted).toBe(true);
    expect(m.get()).toMatchObject({ current: false, items: [], busy: false, error: null });
  });

  it("range adds the loaded messages between anchor and target, and shows the range text on failure", async () => {
    const loaded = [at(1), at(2), at(3), at(4)];
    const m = model(loaded);
    m.start(loaded[3]!);
    expect(await m.range(loaded[1]!)).toBe(true);
    expect(ids(m)).toEqual(["m2", "m3", "m4"]);
    expect(await m.range(at(100))).toBe(false);
    expect(m.get().error).toBe(RANGE_FAILED_TEXT);
    expect(RANGE_SELECT_FAILED).toBe("选择消息范围失败，请重试");
  });
});
