process.env.TZ = "Asia/Shanghai";
import { describe, expect, it } from "vitest";
import {
  build_message_rows,
  message_row_grouping,
  motion_key,
  order_messages,
  parse_system_notice,
  pending_upload_groups,
  place_uploads,
  type ListMessage,
  type MessageRow,
  type UploadTask,
} from "./message-rows";
import { message } from "../model/test-records";

const m = (id: string, seq: string, over: Partial<ListMessage> = {}): ListMessage => ({ ...message({ id, seq, acceptedAt: `2026-12-16T0${seq.length}:00:00Z` }), ...over });
const pin = (id: string, anchorSeq: string, createdAt = "2026-12-16T01:00:00Z") => ({ id, anchorSeq, createdAt });

function grouping(list: ListMessage[], events: ReturnType<typeof pin>[] = [], unread: string | null = null) {
  return build_message_rows(list, events)
    .filter((r): r is Extract<MessageRow, { kind: "message" }> => r.kind === "message")
    .map((r) => [r.message.id, message_row_grouping(r, unread)]);
}

describe("ordering and rows", () => {
  it("puts pending messages after accepted ones, keeping their own order", () => {
    const list = [m("p2", "0", { sendState: "sending", sendError: "" }), m("b", "12"), m("p1", "0", { sendState: "failed", sendError: "" }), m("a", "9")];
    expect(order_messages(list).map((x) => x.id)).toEqual(["a", "b", "p2", "p1"]);
  });

  it("merges pin events by anchor seq, creation time and id, pending messages taking the rest first", () => {
    const list = order_messages([m("a", "1"), m("b", "3"), m("p", "0", { sendState: "sending", sendError: "" })]);
    const events = [pin("z", "5"), pin("y", "2", "2026-12-16T02:00:00Z"), pin("x", "2", "2026-12-16T01:00:00Z"), pin("w", "0")];
    const rows = build_message_rows(list, events);
    expect(rows.map((r) => r.key)).toEqual(["pin:w", "u2:client-a", "pin:x", "pin:y", "u2:client-b", "pin:z", "u2:client-p"]);
    expect(build_message_rows(list, events, false).every((r) => r.kind === "message")).toBe(true);
    expect(build_message_rows([m("a", "1")], [pin("q", "7")]).map((r) => r.key)).toEqual(["u2:client-a", "pin:q"]);
  });

  it("keys a pending message and its accepted copy alike", () => {
    expect(motion_key(m("x", "1", { senderUserId: "u1", clientMessageId: "c9" }))).toBe("u1:c9");
    expect(motion_key(m("x", "1", { clientMessageId: "" }))).toBe("x");
  });
});

describe("message_row_grouping", () => {
  const same = { senderUserId: "u2" };
  it("shows the avatar again after a pin event between two messages of one sender", () => {
    expect(grouping([m("a", "1", same), m("b", "3", same)], [pin("e", "2")])).toEqual([
      ["a", { showTime: true, showSender: true }],
      ["b", { showTime: false, showSender: true }],
    ]);
    expect(grouping([m("a", "1", same), m("b", "3", same)])[1][1]).toEqual({ showTime: false, showSender: false });
  });

  it("starts a day at local midnight", () => {
    const late = m("a", "1", { acceptedAt: "2026-12-15T15:59:00Z" });
    const early = m("b", "2", { acceptedAt: "2026-12-15T16:00:00Z" });
    const later = m("c", "3", { acceptedAt: "2026-12-16T15:00:00Z" });
    expect(grouping([late, early, later]).map(([, g]) => g)).toEqual([
      { showTime: true, showSender: true },
      { showTime: true, showSender: true },
      { showTime: false, showSender: false },
    ]);
  });

  it.each([
    ["the first unread message", [m("a", "1"), m("b", "2")], "b"],
    ["after a system notice", [m("a", "1", { clientMessageId: "a" }), m("b", "2")], null],
    ["after a recall", [m("a", "1", { recalledAt: "2026-12-16T01:00:00Z" }), m("b", "2")], null],
    ["after another sender", [m("a", "1", { senderUserId: "u3" }), m("b", "2")], null],
  ])("shows the sender for %s", (_name, list, unread) => {
    expect(grouping(list, [], unread)[1][1]).toEqual({ showTime: false, showSender: true });
  });
});

describe("uploads", () => {
  const task = (id: string, over: Partial<UploadTask>): UploadTask => ({
    id, conversationId: "c1", filename: id, size: 10, transferred: 0, speed: 0, status: "上传中", outgoing: true, ...over,
  });

  it("groups unfinished uploads without an accepted message and places them by submission time", () => {
    const t = (iso: string) => new Date(iso).getTime();
    const records = [
      task("g1-b", { messageGroupId: "g1", messageIndex: 1, submittedAt: t("2026-12-16T01:30:00Z") }),
      task("g1-a", { messageGroupId: "g1", messageIndex: 0, submittedAt: t("2026-12-16T01:30:00Z") }),
      task("g2", { messageGroupId: "g2", submittedAt: t("2026-12-16T09:00:00Z") }),
      task("done", { messageGroupId: "g3", status: "已完成", submittedAt: 0 }),
      task("cancelled", { messageGroupId: "g4", status: "已取消", submittedAt: 0 }),
      task("accepted", { messageGroupId: "client-a", submittedAt: 0 }),
      task("elsewhere", { conversationId: "c2", submittedAt: 0 }),
      task("download", { outgoing: false, submittedAt: 0 }),
      task("early", { messageGroupId: "g0", status: "失败", submittedAt: t("2026-12-16T00:30:00Z") }),
    ];
    const groups = pending_upload_groups(records, "c1", new Set(["client-a"]));
    expect(groups.map((g) => [g.group, g.tasks.map((x) => x.id)])).toEqual([["g0", ["early"]], ["g1", ["g1-a", "g1-b"]], ["g2", ["g2"]]]);
    const rows = build_message_rows([m("a", "1", { acceptedAt: "2026-12-16T01:00:00Z" }), m("b", "2", { acceptedAt: "2026-12-16T02:00:00Z" })]);
    expect(place_uploads(rows, groups).map((r) => r.key)).toEqual(["upload:g0", "u2:client-a", "upload:g1", "u2:client-b", "upload:g2"]);
  });
});

describe("parse_system_notice", () => {
  it.each([
    ["欢迎X入群", { name: "X", ending: " 加入了群聊" }],
    ["X 被群主禁言 3 天", { name: "X", ending: " 被群主禁言 3 天" }],
    ["X 被管理员禁言 12 小时", { name: "X", ending: " 被管理员禁言 12 小时" }],
    ["Y 被管理员解除禁言", { name: "Y", ending: " 被管理员解除禁言" }],
    ["Y 被群主永久禁言", { name: "Y", ending: " 被群主永久禁言" }],
    ["管理员解除了全群禁言", { whole: "管理员解除了全群禁言" }],
    ["群主开启了全群禁言，时长 2 小时", { whole: "群主开启了全群禁言，时长 2 小时" }],
    ["Z 加入了群聊", { name: "Z", ending: " 加入了群聊" }],
    ["hello", { name: "hello", ending: " 加入了群聊" }],
    ["  欢迎 W 入群 ", { name: "欢迎 W 入群", ending: " 加入了群聊" }],
  ])("%s", (text, expected) => {
    expect(parse_system_notice(text)).toEqual(expected);
  });
});
