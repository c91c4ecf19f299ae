// Texts and arithmetic of the group panel: mute durations and the remaining-time line, the
// confirmation dialog's table, the member line, the preview grid and the selection caps.

export const GROUP_MEMBER_LIMIT = 5_000;
/** Contacts a new group may start with (the creator makes the 5,000th member). */
export const CREATE_SELECTION_LIMIT = GROUP_MEMBER_LIMIT - 1;

export interface MuteChoice {
  label: string;
  seconds: number;
}

/** Seconds; −1 is permanent, 0 lifts the mute. */
export const MUTE_DURATIONS: readonly MuteChoice[] = [
  { label: "解除", seconds: 0 },
  { label: "1小时", seconds: 3_600 },
  { label: "6小时", seconds: 21_600 },
  { label: "1天", seconds: 86_400 },
  { label: "7天", seconds: 604_800 },
  { label: "永久", seconds: -1 },
];
/** A mute slider starts at "1小时". */
export const MUTE_START_INDEX = 1;

const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;

/** What is left of a mute ("永久", "3 天", "1 小时", "1 分钟"), or null when none is in force. */
export function mute_remaining(muted_until: string | null | undefined, now_ms: number): string | null {
  if (typeof muted_until !== "string") return null;
  const until = Date.parse(muted_until);
  if (!Number.isFinite(until) || until <= now_ms) return null;
  if (new Date(until).getUTCFullYear() >= 9999) return "永久";
  const left = until - now_ms;
  const [unit, size] = left >= DAY_MS ? ["天", DAY_MS] as const : left >= HOUR_MS ? ["小时", HOUR_MS] as const : ["分钟", MINUTE_MS] as const;
  return `${Math.max(1, Math.floor(left / size))} ${unit}`;
}

/** The mute sheet's description: the time left, or what the sheet sets. `name` absent: the whole group. */
export function mute_remaining_text(muted_until: string | null | undefined, now_ms: number, name?: string): string {
  const left = mute_remaining(muted_until, now_ms);
  if (name === undefined) return left === null ? "设置全体普通成员的禁言时长" : `群剩余禁言时长 ${left}`;
  return left === null ? `设置 ${name} 的禁言时长` : `${name} 剩余禁言时长 ${left}`;
}

export type ConfirmAction =
  | { kind: "transfer"; name: string }
  | { kind: "appoint"; name: string }
  | { kind: "revoke"; name: string }
  | { kind: "remove"; name: string }
  | { kind: "mute"; name: string; seconds: number }
  | { kind: "mute-group"; seconds: number }
  | { kind: "dissolve"; group: string }
  | { kind: "leave"; group: string };

export interface ConfirmTexts {
  title: string;
  text: string;
  button: string;
  danger: boolean;
}

const choice_label = (seconds: number) => MUTE_DURATIONS.find((d) => d.seconds === seconds)?.label ?? "";

/** The one confirmation dialog's title, text and confirm button for each action. */
export function confirm_texts(a: ConfirmAction): ConfirmTexts {
  switch (a.kind) {
    case "transfer":
      return { title: "转让群主", text: `确定将群主转让给 ${a.name} 吗？转让后你将成为普通成员。`, button: "转让", danger: true };
    case "appoint":
      return { title: "指派管理员", text: `将 ${a.name} 设为管理员？管理员可修改群名称、审批入群和移除除群主外的成员。`, button: "指派", danger: false };
    case "revoke":
      return { title: "撤销管理员", text: `撤销 ${a.name} 的管理员身份？撤销后仍是群成员。`, button: "撤销", danger: true };
    case "remove":
      return { title: "移除成员", text: `确定将 ${a.name} 移出群聊吗？`, button: "移除", danger: true };
    case "mute":
      return a.seconds === 0
        ? { title: "解除禁言", text: `确定解除 ${a.name} 的禁言吗？`, button: "解除禁言", danger: false }
        : { title: "确认禁言", text: `确定将 ${a.name} 禁言${choice_label(a.seconds)}吗？期间该成员无法在群内发送消息。`, button: "确认禁言", danger: true };
    case "mute-group":
      return a.seconds === 0
        ? { title: "解除群禁言", text: "确定解除群禁言吗？成员单独禁言仍会继续生效。", button: "解除群禁言", danger: false }
        : {
            title: "确认群禁言",
            text: `确定将全体普通成员禁言${choice_label(a.seconds)}吗？群主与管理员不受群禁言影响，成员单独禁言时间保持不变。`,
            button: "确认禁言",
            danger: true,
          };
    case "dissolve":
      return { title: "解散群聊", text: `确定解散「${a.group}」吗？解散后所有成员都会被移出，且无法恢复。`, button: "解散", danger: true };
    case "leave":
      return { title: "退出群聊", text: `确定退出「${a.group}」吗？退出后需重新接受邀请才能加入。`, button: "退出", danger: true };
  }
}

/** The header's member line: from the roster, else the group's count, else loading or unknown. */
export function member_line(roster: { members: { online?: boolean }[] } | null | undefined, loading: boolean, member_count?: number): string {
  if (roster) return `${roster.members.filter((m) => m.online === true).length} 人在线，共 ${roster.members.length} 名成员`;
  if (typeof member_count === "number" && member_count > 0) return `共 ${member_count} 名成员`;
  return loading ? "正在加载群成员…" : "成员数暂不可用";
}

const GRID_CELL = 76;
const GRID_GAP = 12;

/** Columns of the member preview for a width in pixels: max(1, min(8, floor((width + 12) ÷ 76))). */
export const preview_columns = (width: number): number => Math.max(1, Math.min(8, Math.floor((Math.max(0, width) + GRID_GAP) / GRID_CELL)));
/** Members the preview shows: two rows less the two action cells. */
export const preview_member_count = (columns: number): number => 2 * columns - 2;

/** Whether one more can be selected: creation allows 4,999; adding keeps selected + current below 5,000. */
export const create_selection_open = (selected: number): boolean => selected < CREATE_SELECTION_LIMIT;
export const add_selection_open = (selected: number, current_members: number): boolean => selected + 1 + current_members < GROUP_MEMBER_LIMIT;
