// Init script of the pop-up page: the fake shell as window ?window= (default
// "message-notifications"). `message_notifications` answers once `__popup.answer(list)` is called,
// at once with ?items=N fixture cards; ?fail=<command> makes that command fail.
import { install_fake_shell, type FakeShell } from "../../../bridge/native-bridge.fake";

export interface PopupControl {
  shell: FakeShell;
  answer(list: unknown): void;
  /** The notification commands sent so far, with their arguments (event operations left out). */
  sent(): { command: string; args: unknown }[];
  errors: string[];
}

const TEXTS: [string, string][] = [
  ["林晓雨", "下午三点的评审改到会议室 B，材料我已经放进群文件了，记得带上电脑。"],
  ["产品讨论组", "陈明远：新版本的发布说明已经更新，请大家在今天下班前确认各自负责的部分。"],
  ["王磊", "收到，明天见"],
];

export function fixture_items(count: number, prefix = "n") {
  return TEXTS.slice(0, count).map(([title, body], index) => ({
    id: `${prefix}${index + 1}`,
    conversationId: `conversation-${index + 1}`,
    sessionId: "session-1",
    title,
    body,
    unreadCount: index + 1,
    messageSeq: String(10 + index),
  }));
}

const query = new URLSearchParams(location.search);
const shell = install_fake_shell({ window: query.get("window") ?? "message-notifications" });
let answer: (list: unknown) => void = () => {};
const reply = new Promise<unknown>((resolve) => (answer = resolve));
shell.handle("message_notifications", () => reply);
const failing = query.get("fail");
if (failing) shell.handle(failing, () => Promise.reject("命令失败"));
const errors: string[] = [];
const original_error = console.error.bind(console);
console.error = (...parts: unknown[]) => {
  errors.push(parts.map(String).join(" "));
  original_error(...parts);
};
const control: PopupControl = {
  shell,
  answer,
  sent: () => shell.calls.filter((call) => !call.command.startsWith("event.")).map(({ command, args }) => ({ command, args })),
  errors,
};
(window as unknown as { __popup: PopupControl; __fixture_items: typeof fixture_items }).__popup = control;
(window as unknown as { __fixture_items: typeof fixture_items }).__fixture_items = fixture_items;
if (query.has("items")) answer(fixture_items(Number(query.get("items"))));
