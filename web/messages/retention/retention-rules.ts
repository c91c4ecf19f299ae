// The retention choices: slider position, the value the service takes, the texts.

export type RetentionKind = "CONTACT" | "GROUP";

export interface RetentionChoice {
  value: "read3" | "1d" | "3d" | "1m" | "3m";
  /** The confirmation's wording (and the slider's value text). */
  confirmLabel: string;
  sliderLabel: string;
}

export const RETENTION_CHOICES: readonly RetentionChoice[] = [
  { value: "read3", confirmLabel: "3分钟（阅后）", sliderLabel: "阅后3分钟" },
  { value: "1d", confirmLabel: "1天", sliderLabel: "1天" },
  { value: "3d", confirmLabel: "3天", sliderLabel: "3天" },
  { value: "1m", confirmLabel: "30天", sliderLabel: "30天" },
  { value: "3m", confirmLabel: "90天", sliderLabel: "90天" },
];

/** Where the slider starts before and without a known setting. */
export const DEFAULT_POSITION = RETENTION_CHOICES.length - 1;

export const SHEET_TITLE = "自动删除记录";
export const LOAD_FAILED = "无法加载自动删除设置，请重新打开后重试。";
export const SAVE_FAILED = "保存失败，请稍后重试。";
export const APPLY_FAILED = "应用失败，请检查连接后重试。";
export const HELP_TEXT = "仅删除自己发的消息";

/**
 * The slider position of a value the service answered and whether it is a setting at all. A value
 * outside the table (null included) shows at the last position but counts as not set: nothing is
 * saved, so it cannot be applied to the history before the user chose and saved one.
 */
export function position_of(value: unknown): { position: number; saved: number | null } {
  const index = RETENTION_CHOICES.findIndex((choice) => choice.value === value);
  return index < 0 ? { position: DEFAULT_POSITION, saved: null } : { position: index, saved: index };
}

export const retention_path = (kind: RetentionKind, target_id: string): string => `/message-retention/${kind}/${encodeURIComponent(target_id)}`;

export const save_question = (label: string): string => `确定将自动删除时间设置为“${label}”吗？仅删除自己发送的消息，历史记录需单独应用。`;
export const apply_question = (label: string): string => `将“${label}”应用到自己发送的历史消息和文件。已到期内容将从所有人的聊天记录中删除，无法恢复。`;
export const applied_text = (count: number): string => (count > 0 ? `已应用到${count}条历史记录` : "没有可应用的历史记录");
