import { describe, expect, it } from "vitest";
import {
  add_selection_open,
  confirm_texts,
  create_selection_open,
  member_line,
  MUTE_DURATIONS,
  mute_remaining_text,
  preview_columns,
  preview_member_count,
} from "./group-rules";
import { filter_group_members, sort_group_members } from "./member-order";

const NOW = Date.parse("2026-03-01T08:00:00.000Z");
const at = (ms: number) => new Date(NOW + ms).toISOString();

describe("mute_remaining_text", () => {
  it.each([
    ["a permanent mute", "9999-12-31T23:59:59.999Z", "群剩余禁言时长 永久", "林一 剩余禁言时长 永久"],
    ["90,000,000 ms", at(90_000_000), "群剩余禁言时长 1 天", "林一 剩余禁言时长 1 天"],
    ["seven days", at(7 * 86_400_000), "群剩余禁言时长 7 天", "林一 剩余禁言时长 7 天"],
    ["3,600,000 ms", at(3_600_000), "群剩余禁言时长 1 小时", "林一 剩余禁言时长 1 小时"],
    ["just under a day", at(86_399_999), "群剩余禁言时长 23 小时", "林一 剩余禁言时长 23 小时"],
    ["59 s", at(59_000), "群剩余禁言时长 1 分钟", "林一 剩余禁言时长 1 分钟"],
    ["a past time", at(-1), "设置全体普通成员的禁言时长", "设置 林一 的禁言时长"],
    ["now", at(0), "设置全体普通成员的禁言时长", "设置 林一 的禁言时长"],
    ["no mute", null, "设置全体普通成员的禁言时长", "设置 林一 的禁言时长"],
    ["an unreadable time", "soon", "设置全体普通成员的禁言时长", "设置 林一 的禁言时长"],
  ])("%s", (_name, until, group, member) => {
    expect(mute_remaining_text(until, NOW)).toBe(group);
    expect(mute_remaining_text(until, NOW, "林一")).toBe(member);
  });

  it("offers the six durations from lifting to permanent", () => {
    expect(MUTE_DURATIONS.map((d) => [d.label, d.seconds])).toEqual([
      ["解除", 0],
      ["1小时", 3600],
      ["6小时", 21600],
      ["1天", 86400],
      ["7天", 604800],
      ["永久", -1],
    ]);
  });
});

describe("confirm_texts", () => {
  it.each([
    [{ kind: "transfer", name: "乙" } as const, "转让群主", "确定将群主转让给 乙 吗？转让后你将成为普通成员。", "转让"],
    [{ kind: "appoint", name: "乙" } as const, "指派管理员", "将 乙 设为管理员？管理员可修改群名称、审批入群和移除除群主外的成员。", "指派"],
    [{ kind: "revoke", name: "乙" } as const, "撤销管理员", "撤销 乙 的管理员身份？撤销后仍是群成员。", "撤销"],
    [{ kind: "remove", name: "乙" } as const, "移除成员", "确定将 乙 移出群聊吗？", "移除"],
    [{ kind: "mute", name: "乙", seconds: 3600 } as const, "确认禁言", "确定将 乙 禁言1小时吗？期间该成员无法在群内发送消息。", "确认禁言"],
    [{ kind: "mute", name: "乙", seconds: 0 } as const, "解除禁言", "确定解除 乙 的禁言吗？", "解除禁言"],
    [
      { kind: "mute-group", seconds: -1 } as const,
      "确认群禁言",
      "确定将全体普通成员禁言永久吗？群主与管理员不受群禁言影响，成员单独禁言时间保持不变。",
      "确认禁言",
    ],
    [{ kind: "mute-group", seconds: 0 } as const, "解除群禁言", "确定解除群禁言吗？成员单独禁言仍会继续生效。", "解除群禁言"],
    [{ kind: "dissolve", group: "周末" } as const, "解散群聊", "确定解散「周末」吗？解散后所有成员都会被移出，且无法恢复。", "解散"],
    [{ kind: "leave", group: "周末" } as const, "退出群聊", "确定退出「周末」吗？退出后需重新接受邀请才能加入。", "退出"],
  ])("%o", (action, title, text, button) => {
    expect(confirm_texts(action)).toMatchObject({ title, text, button });
  });
});

describe("panel arithmetic", () => {
  it.each([
    [0, 1],
    [63, 1],
    [140, 2],
    [291, 3],
    [292, 4],
    [596, 8],
    [2000, 8],
  ])("a preview %i px wide has %i columns", (width, columns) => {
    expect(preview_columns(width)).toBe(columns);
  });

  it("shows two rows of members less the two action cells", () => {
    expect([1, 4, 8].map(preview_member_count)).toEqual([0, 6, 14]);
  });

  it("caps creation at 4,999 contacts and adding below 5,000 members", () => {
    expect(create_selection_open(4_998)).toBe(true);
    expect(create_selection_open(4_999)).toBe(false);
    expect(add_selection_open(8, 4_990)).toBe(true);
    expect(add_selection_open(9, 4_990)).toBe(false);
    expect(add_selection_open(0, 4_999)).toBe(false);
  });

  it("reads the member line from the roster, the group's count, or says it is loading", () => {
    expect(member_line({ members: [{ online: true }, { online: false }, {}] }, false, 9)).toBe("1 人在线，共 3 名成员");
    expect(member_line(null, true, 9)).toBe("共 9 名成员");
    expect(member_line(null, true, 0)).toBe("正在加载群成员…");
    expect(member_line(null, false)).toBe("成员数暂不可用");
  });
});

describe("sort_group_members and the member search", () => {
  const member = (id: string, role: string, online: boolean, accountNumber: string, extra = {}) => ({ id, role, online, accountNumber, displayName: id, ...extra });

  it("orders by role, then online first, then account number with numbers compared as numbers", () => {
    const sorted = sort_group_members([
      member("m10", "MEMBER", false, "10"),
      member("m9", "MEMBER", false, "9"),
      member("a", "ADMIN", false, "1"),
      member("on", "MEMBER", true, "99"),
      member("o", "OWNER", false, "500"),
      member("a2", "ADMIN", true, "2"),
    ]);
    expect(sorted.map((m) => m.id)).toEqual(["o", "a2", "a", "on", "m9", "m10"]);
  });

  it("orders account numbers exactly as the numeric collator does, plain digits or not", () => {
    const numbers = ["10", "9", "009", "0", "", "000", "a1", "１２", "3", "0010", "100", "99999999999999999999", "100000000000000000000", "1e3", "10a", "A10", "٣", "8"];
    // Every pair both ways round, so neither the input order nor the sort's choices hide a difference.
    const collator = new Intl.Collator("zh-CN", { numeric: true });
    const members = numbers.map((n, i) => member(`m${i}`, "MEMBER", false, n));
    for (const input of [members, [...members].reverse()]) {
      const expected = [...input].sort((a, b) => collator.compare(a.accountNumber, b.accountNumber));
      expect(sort_group_members(input).map((m) => m.accountNumber)).toEqual(expected.map((m) => m.accountNumber));
    }
  });

  it("names members by remark, nickname, personal name, and searches name, number and login name", () => {
    const sorted = sort_group_members(
      [
        member("x", "MEMBER", false, "10086", { personalDisplayName: "王小二", groupNickname: "二哥" }),
        member("y", "MEMBER", false, "20001", { personalDisplayName: "Lily", username: "LilyChen" }),
      ],
      new Map([["y", "莉莉"]]),
    );
    expect(sorted.map((m) => m.name)).toEqual(["二哥", "莉莉"]);
    expect(filter_group_members(sorted, "二哥").map((m) => m.id)).toEqual(["x"]);
    expect(filter_group_members(sorted, "0086").map((m) => m.id)).toEqual(["x"]);
    expect(filter_group_members(sorted, " lilychen ").map((m) => m.id)).toEqual(["y"]);
    expect(filter_group_members(sorted, "王小二")).toEqual([]);
    expect(filter_group_members(sorted, "  ")).toHaveLength(2);
  });
});

