// Test page: the message menu over the fake shell, driven from the test through window.__menu.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import "../../../shell/styles/index.css";
import { install_fake_shell } from "../../../bridge/native-bridge.fake";
import { monotonic_now, record_server_time, server_now } from "../../../service/client/clock";
import { ExpiryFetchContext } from "../../menu/ExpiryCountdown";
import { message_menu_actions, type MessageMenuAction } from "../../menu/actions";
import { MessageMenu } from "../../menu/MessageMenu";
import { copy_message } from "../../menu/message-copy";
import { filter_deleted_messages } from "../../menu/deleted-records";
import { message_is_gone, overlay_mark_deleted, overlay_subscribe, overlay_version } from "../../menu/message-overlay";
import type { MessageRecord } from "../../model/records";
import { use_deleted_records } from "../../menu/use-deleted-records";
import { use_message_menu } from "../../menu/use-message-menu";

type Box = { left: number; top: number; width: number; height: number };
interface OpenSpec {
  x?: number;
  y?: number;
  anchor?: Box | null;
  entries?: number;
  /** "plain", "failing-delete", "copy" or "recall". */
  kind?: string;
}

declare global {
  interface Window {
    __menu: {
      open(spec: OpenSpec): void;
      closes: number;
      copied: string[];
      reject_copy: string | null;
      settle_delete: ((error?: string) => void) | null;
    };
  }
}

const shell = install_fake_shell();
const page = (window.__menu = { open: () => {}, closes: 0, copied: [], reject_copy: null, settle_delete: null } as Window["__menu"]);
shell.handle("copy_text_to_clipboard", (call) => {
  if (page.reject_copy !== null) throw page.reject_copy;
  page.copied.push((call.args as { text: string }).text);
  return null;
});

const params = new URLSearchParams(location.search);

function base_message(overrides: Partial<MessageRecord> = {}): MessageRecord {
  return {
    id: "m1",
    conversationId: "c1",
    senderUserId: "me",
    senderDeviceId: "d1",
    clientMessageId: "client-m1",
    seq: "1",
    payloadKind: "PLAIN",
    text: "你好，世界",
    encryptedPayload: null,
    file: null,
    files: [],
    acceptedAt: new Date(server_now()).toISOString(),
    quote: null,
    ...overrides,
  };
}

function plain_entries(count: number): MessageMenuAction[] {
  return Array.from({ length: count }, (_, i) => ({ label: `操作 ${i + 1}`, run: () => {} }));
}

function failing_delete_entries(): MessageMenuAction[] {
  return [
    { label: "复制", icon: "copy", run: () => {} },
    {
      label: "仅为我删除",
      icon: "delete",
      group: "delete",
      danger: true,
      run: () =>
        new Promise<void>((resolve, reject) => {
          page.settle_delete = (error) => (error === undefined ? resolve() : reject(new Error(error)));
        }),
    },
  ];
}

function MenuScene() {
  const [spec, set_spec] = useState<(OpenSpec & { n: number }) | null>(null);
  useEffect(() => {
    let n = 0;
    page.open = (next) => set_spec({ ...next, n: ++n });
  }, []);
  const close = useCallback(() => {
    page.closes += 1;
    set_spec(null);
  }, []);
  const anchor = useMemo(() => {
    if (!spec?.anchor) return null;
    const element = document.getElementById("anchor")!;
    Object.assign(element.style, { left: `${spec.anchor.left}px`, top: `${spec.anchor.top}px`, width: `${spec.anchor.width}px`, height: `${spec.anchor.height}px` });
    return element;
  }, [spec]);
  if (!spec || spec.kind === "recall") return spec ? <RecallScene key={spec.n} onClose={close} /> : null;
  let actions: MessageMenuAction[];
  if (spec.kind === "failing-delete") actions = failing_delete_entries();
  else if (spec.kind === "copy") actions = [{ label: "复制", icon: "copy", run: () => copy_message(base_message({ text: "要复制的文字" })) }];
  else actions = plain_entries(spec.entries ?? 4);
  return <MessageMenu key={spec.n} x={spec.x ?? 0} y={spec.y ?? 0} anchor={anchor} actions={actions} onClose={close} />;
}

// The service clock runs 10 minutes ahead of the page's own; the message is 118.5 s old by it.
function RecallScene({ onClose }: { onClose: () => void }) {
  const [message] = useState(() => {
    record_server_time(new Date(Date.now() + 600_000).toISOString(), monotonic_now());
    return base_message({ acceptedAt: new Date(server_now() - 118_500).toISOString() });
  });
  const lookup = useCallback((id: string) => (id === message.id ? message : undefined), [message]);
  const control = use_message_menu(lookup, { selecting: false, dragging: false });
  const providers = useMemo(() => ({ copy: () => {}, core: { recall: () => {}, deleteMessage: () => {} } }), []);
  useEffect(() => {
    control.open({
      x: 40,
      y: 40,
      hasFile: false,
      message,
      provider: () =>
        message_menu_actions(
          { kind: "text", message },
          { conversation: null, conversationTitle: "", ownUserId: "me", ownRole: null, online: true, textSubmitting: false },
          providers,
        ),
    });
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  if (!control.menu) return null;
  return <MessageMenu x={control.menu.x} y={control.menu.y} actions={control.menu.actions} onClose={() => (control.close(), onClose())} />;
}

// Two pages of one browser context: a deletion in one hides the message in the other.
function RecordsScene() {
  const store = use_deleted_records("me");
  useSyncExternalStore(overlay_subscribe, overlay_version);
  const messages = ["m1", "m2", "m3"].map((id, i) => base_message({ id, seq: String(i + 1), text: `消息 ${id}` }));
  const shown = filter_deleted_messages(messages, store, message_is_gone);
  return (
    <ul id="messages">
      {shown.map((m) => (
        <li key={m.id}>
          {m.text}
          <button
            type="button"
            onClick={() => {
              store.add([{ conversationId: m.conversationId, messageId: m.id }]);
              overlay_mark_deleted([m.id]);
            }}
          >
            删除 {m.id}
          </button>
        </li>
      ))}
    </ul>
  );
}

const never = () => new Promise<never>(() => {});
createRoot(document.getElementById("root")!).render(
  <ExpiryFetchContext.Provider value={never}>{params.get("scene") === "records" ? <RecordsScene /> : <MenuScene />}</ExpiryFetchContext.Provider>,
);
