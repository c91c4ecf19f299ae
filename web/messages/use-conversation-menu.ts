// The open conversation's one message menu: opened on a bubble (right click, touch press, menu
// key) or an upload row, its entries built when shown from the latest context, pins, selection
// and file handles; another conversation closes it.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { has_native_bridge } from "../bridge/native-bridge";
import { attachment_at, file_menu_actions } from "./file-message/file-menu";
import type { FileMessageRegistry } from "./file-message/preview-registry";
import { cancel_upload_action, upload_menu_actions, upload_menu_subject } from "./uploads/upload-menu";
import { message_menu_actions, type MenuContext, type MenuCoreOperations, type MenuProviders, type MenuTarget } from "./menu/actions";
import { copy_message } from "./menu/message-copy";
import { use_message_menu, type MessageMenuControl } from "./menu/use-message-menu";
import { is_recalled, type MessageRecord } from "./model/records";
import { is_selectable } from "./selection/selection-rules";
import type { MenuPoint } from "./view/MessageBubble";
import { is_system_notice, type ListMessage } from "./view/message-rows";
import { status_uploads, upload_tasks } from "./conversation-uploads";

export interface ConversationMenuInput {
  conversationId: string;
  ownUserId: string;
  /** The shown messages by id. */
  byId: ReadonlyMap<string, ListMessage>;
  context: MenuContext;
  operations: MenuCoreOperations;
  pinEntries: NonNullable<MenuProviders["pins"]>;
  files: FileMessageRegistry;
  /** Selection mode is on; a quick-select drag runs. */
  selecting: boolean;
  dragging: boolean;
  /** "多选" is offered while the selection has a scope (the page is ready). */
  selectable: boolean;
  startSelection: (message: MessageRecord) => unknown;
}

export interface ConversationMenu {
  menu: MessageMenuControl;
  openMenu: (message: ListMessage, point: MenuPoint) => void;
  openUploadMenu: (task_id: string, point: MenuPoint) => void;
}

/** What the menu is about: a notice, a recalled message, a message with files or a text. */
function menu_target(message: ListMessage): MenuTarget {
  if (is_system_notice(message)) return { kind: "system-notice", message };
  if (is_recalled(message)) return { kind: "recall-notice", message };
  if (message.files.length > 0 || !!message.file) return { kind: "files", message, attachment: null };
  return { kind: "text", message };
}

export function use_conversation_menu(input: ConversationMenuInput): ConversationMenu {
  const { byId: by_id, conversationId: conversation_id, ownUserId: own_id, files: file_registry, selectable, startSelection: selection_start } = input;
  // The menu's target is a message, or an upload row's task while its status record lasts.
  const menu_lookup = useCallback((id: string) => by_id.get(id) ?? upload_menu_subject(upload_tasks(), id), [by_id]);
  const menu = use_message_menu(menu_lookup, { selecting: input.selecting, dragging: input.dragging });
  // Entries are built when the menu shows, from what is current then.
  const latest = useRef(input);
  latest.current = input;
  const selection_provider = useMemo(() => ({ selectable: (m: MessageRecord) => selectable && is_selectable(m), start: selection_start }), [selectable, selection_start]);
  const open_menu = (message: ListMessage, point: MenuPoint) => {
    const files = message.files.length > 0 || !!message.file;
    const at_point = typeof document.elementFromPoint === "function" ? document.elementFromPoint(point.x, point.y)?.closest("[data-message-file]")?.getAttribute("data-message-file") ?? null : null;
    const attachment_of = (m: MessageRecord) => attachment_at(m.files.length > 0 ? m.files : m.file ? [m.file] : [], at_point);
    const file_entries = (m: MessageRecord) => {
      const attachment = attachment_of(m);
      return attachment ? file_menu_actions(attachment, file_registry.handle(attachment.id), { shell: has_native_bridge() }) : [];
    };
    // The file's entries follow its handle: "打开文件所在目录" comes as soon as a save answers.
    const attachment = files ? attachment_of(message) : null;
    const handle = attachment ? file_registry.handle(attachment.id) : null;
    const watch = handle ? (changed: () => void) => handle.subscribe(changed) : undefined;
    const target = menu_target(message);
    const copy = target.kind === "text" ? () => copy_message(message) : undefined;
    const provider = () =>
      message_menu_actions(target, latest.current.context, {
        core: input.operations,
        copy,
        pins: latest.current.pinEntries,
        selection: selection_provider,
        files: file_entries,
        cancelUpload: (m) => cancel_upload_action(status_uploads, m, own_id),
      });
    menu.open({ x: point.x, y: point.y, hasFile: files, message, copy, provider, watch });
  };
  const open_upload_menu = (task_id: string, point: MenuPoint) => {
    const subject = upload_menu_subject(upload_tasks(), task_id);
    if (!subject) return;
    const entries = () => {
      const record = upload_tasks().find((r) => r.id === task_id);
      return record ? message_menu_actions({ kind: "upload", actions: upload_menu_actions(record) }, latest.current.context) : [];
    };
    menu.open({ x: point.x, y: point.y, hasFile: true, message: subject, provider: entries });
  };
  const close_menu = menu.close;
  useEffect(() => close_menu(), [conversation_id, close_menu]);
  return { menu, openMenu: open_menu, openUploadMenu: open_upload_menu };
}
