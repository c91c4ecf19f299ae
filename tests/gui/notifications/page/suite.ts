// The notification controller mounted over the real bridge, against the program's notification
// commands and the stand-in notification server that the runner drives.
import { invoke, listen } from "../../../../web/bridge/native-bridge";
import { notification_ready_event } from "../../../../web/notifications/notification-controller";
import { mount_controller, type MountedController } from "../../../../web/notifications/test-pages/mount-controller";
import { check, run_suite } from "../../page-suite";

interface ToastCall {
  id: number;
  summary: string;
  body: string;
  actions: string[];
  hints: Record<string, unknown>;
}

const ask = async (question: unknown): Promise<string> => String(await invoke("runner_ask", { text: JSON.stringify(question) }));
const toasts = async (): Promise<ToastCall[]> => JSON.parse(await ask({ op: "calls" })) as ToastCall[];
const click = (id: number) => ask({ op: "invoke", id });
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function until<T>(probe: () => T | undefined, what: string, ms = 10_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

const opened: string[] = [];
const lists: unknown[][] = [];
let ready = 0;
window.addEventListener(notification_ready_event, () => ready++);

let mounted: MountedController | null = null;
const api = () => mounted!.api();

let first_toast = 0;

run_suite([
  [
    "notify shows a toast with the title, body and hints",
    async () => {
      await listen<unknown[]>("message-notifications-updated", ({ payload }) => lists.push(payload));
      const root = document.createElement("div");
      document.body.append(root);
      mounted = mount_controller(
        {
          platform: "desktop",
          sessionId: "gui:session",
          hideContent: false,
          onOpen: (id) => opened.push(id),
          shouldShow: () => true,
          viewing: () => null,
        },
        root,
      );
      await until(() => (ready === 1 ? true : undefined), "the binding to be ready");
      await api().notify({ id: "m1", conversationId: "c1", title: "林晓", body: "晚上一起吃饭？", unreadCount: 2, messageSeq: "5" });
      const calls = await toasts();
      check(calls.length === 1, `one toast, got ${JSON.stringify(calls)}`);
      const [toast] = calls;
      check(toast!.summary === "林晓" && toast!.body === "晚上一起吃饭？", `title and body: ${JSON.stringify(toast)}`);
      check(JSON.stringify(toast!.actions) === JSON.stringify(["default", "打开"]), `actions: ${JSON.stringify(toast!.actions)}`);
      check(JSON.stringify(toast!.hints) === "{}", `hints: ${JSON.stringify(toast!.hints)}`);
      first_toast = toast!.id;
      const list = await until(() => lists.at(-1), "the updated list");
      check(list.length === 1, `the list holds the entry: ${JSON.stringify(list)}`);
    },
  ],
  [
    "invoking the toast's default action opens its conversation",
    async () => {
      check((await click(first_toast)) === "ok", "the click was made");
      await until(() => (opened.length > 0 ? true : undefined), "the open callback");
      check(JSON.stringify(opened) === JSON.stringify(["c1"]), `opened ${JSON.stringify(opened)}`);
    },
  ],
  [
    "switching off delivers an empty list to the page",
    async () => {
      const before = lists.length;
      mounted!.setEnabled(false);
      await until(() => (lists.slice(before).some((list) => list.length === 0) ? true : undefined), "an empty list");
    },
  ],
  [
    "after switching on again, the first toast opens nothing",
    async () => {
      mounted!.setEnabled(true);
      await until(() => (ready === 2 ? true : undefined), "the new binding");
      check((await click(first_toast)) === "ok", "the click was made");
      await sleep(1_000);
      check(opened.length === 1, `opened ${JSON.stringify(opened)}`);
      // The new binding still opens its own toasts.
      await api().notify({ id: "m2", conversationId: "c2", title: "周航", body: "好", unreadCount: 1 });
      const calls = await toasts();
      check(calls.length === 2, `two toasts: ${JSON.stringify(calls)}`);
      await click(calls[1]!.id);
      await until(() => (opened.length === 2 ? true : undefined), "the new toast to open");
      check(opened[1] === "c2", `opened ${JSON.stringify(opened)}`);
    },
  ],
]);
