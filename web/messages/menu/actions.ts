// The entries of a message's context menu, built when the menu opens and on every refresh.
// Entries that belong to other parts of the view come in through providers; without a
// provider the entry is absent.
import { can_delete_for_everyone, can_recall, type GroupRole } from "../model/message-rules";
import { is_recalled, type AttachmentDescriptor, type ConversationRecord, type MessageRecord } from "../model/records";

export type MenuIcon =
  | "copy"
  | "quote"
  | "recall"
  | "delete"
  | "select"
  | "pin"
  | "unpin"
  | "view"
  | "download"
  | "folder"
  | "cancel"
  | "pause"
  | "resume";

export type MenuGroup = "other" | "pin" | "delete";

export interface ExpiryTarget {
  conversationId: string;
  messageId: string;
  unreadText: string;
}

export interface MessageMenuAction {
  /** The visible text, also the entry's identity. */
  label: string;
  icon?: MenuIcon;
  group?: MenuGroup;
  danger?: boolean;
  disabled?: boolean;
  run: () => unknown;
  /** When present the auto-delete line is shown above this entry. */
  expiryTarget?: ExpiryTarget;
}

export const RECALL_LABEL = "撤回";

export type DeleteScope = "SELF" | "EVERYONE";

/** The chat core's operations behind the entries. */
export interface MenuCoreOperations {
  recall?: (message: MessageRecord) => unknown;
  deleteMessage?: (message: MessageRecord, scope: DeleteScope) => unknown;
  quoteMessage?: (message: MessageRecord) => unknown;
}

export interface MenuProviders {
  core?: MenuCoreOperations;
  /** "复制" of a text target. */
  copy?: () => unknown;
  /** Pin entries of the message. */
  pins?: (message: MessageRecord) => MessageMenuAction[];
  /** The file entries of a message's attachment (null: the message itself was clicked). */
  files?: (message: MessageRecord, attachment: AttachmentDescriptor | null) => MessageMenuAction[];
  /** "取消上传" while an own message's upload runs from this device. */
  cancelUpload?: (message: MessageRecord) => MessageMenuAction | null;
  /** "多选": whether the message can be selected, and starting the selection with it. */
  selection?: { selectable: (message: MessageRecord) => boolean; start: (message: MessageRecord) => unknown };
}

export interface MenuContext {
  conversation: ConversationRecord | null;
  /** The conversation's title, for "同时为 <title> 删除". */
  conversationTitle: string;
  ownUserId: string;
  ownRole: GroupRole | null;
  /** The real-time channel is authenticated. */
  online: boolean;
  /** A text of this conversation is being submitted. */
  textSubmitting: boolean;
  /** The service's time; the rules take the service clock when absent. */
  now?: number;
}

export type MenuTarget =
  | { kind: "text"; message: MessageRecord }
  | { kind: "files"; message: MessageRecord; attachment: AttachmentDescriptor | null }
  | { kind: "recall-notice"; message: MessageRecord }
  | { kind: "system-notice"; message: MessageRecord }
  | { kind: "upload"; actions: MessageMenuAction[] };

const GROUP_ORDER: Record<MenuGroup, number> = { other: 0, pin: 1, delete: 2 };

/** The entries in the order the menu shows them: the groups other, pin, delete, each in list order. */
export function order_menu_actions(actions: readonly MessageMenuAction[]): MessageMenuAction[] {
  return [...actions].sort((a, b) => GROUP_ORDER[a.group ?? "other"] - GROUP_ORDER[b.group ?? "other"]);
}

function unread_text(context: MenuContext, message: MessageRecord): string {
  if (context.conversation?.kind === "GROUP") return "首位成员已读后3分钟删除";
  return message.senderUserId === context.ownUserId ? "对方已读后3分钟删除" : "你已读后3分钟删除";
}

function delete_actions(context: MenuContext, message: MessageRecord, providers: MenuProviders, with_expiry: boolean): MessageMenuAction[] {
  const remove = providers.core?.deleteMessage;
  if (!remove) return [];
  const conversation = context.conversation;
  const assistant = conversation?.otherUser?.isFileAssistant === true;
  const self: MessageMenuAction = {
    label: assistant ? "删除" : "仅为我删除",
    icon: "delete",
    group: "delete",
    danger: true,
    disabled: !context.online,
    run: () => remove(message, "SELF"),
  };
  if (with_expiry && !is_recalled(message)) {
    self.expiryTarget = { conversationId: message.conversationId, messageId: message.id, unreadText: unread_text(context, message) };
  }
  const out = [self];
  if (can_delete_for_everyone(conversation, message, context.ownUserId, context.ownRole)) {
    out.push({
      label: conversation?.kind === "DIRECT" ? `同时为 ${context.conversationTitle} 删除` : "为所有人删除",
      icon: "delete",
      group: "delete",
      danger: true,
      disabled: !context.online,
      run: () => remove(message, "EVERYONE"),
    });
  }
  return out;
}

function recall_action(context: MenuContext, message: MessageRecord, providers: MenuProviders): MessageMenuAction[] {
  const recall = providers.core?.recall;
  if (!recall || !context.online || !can_recall(message, context.ownUserId, context.now)) return [];
  return [{ label: RECALL_LABEL, icon: "recall", run: () => recall(message) }];
}

function quote_action(context: MenuContext, message: MessageRecord, providers: MenuProviders): MessageMenuAction[] {
  const quote = providers.core?.quoteMessage;
  if (!quote) return [];
  return [{ label: "引用", icon: "quote", disabled: context.textSubmitting, run: () => quote(message) }];
}

function select_action(message: MessageRecord, providers: MenuProviders): MessageMenuAction[] {
  const selection = providers.selection;
  if (!selection || !selection.selectable(message)) return [];
  return [{ label: "多选", icon: "select", run: () => selection.start(message) }];
}

function is_group_manager(context: MenuContext): boolean {
  const conversation = context.conversation;
  if (conversation?.kind !== "GROUP") return false;
  return context.ownRole === "OWNER" || context.ownRole === "ADMIN" || conversation.group?.ownerUserId === context.ownUserId;
}

/** The entries of the menu for a target, in list order. */
export function message_menu_actions(target: MenuTarget, context: MenuContext, providers: MenuProviders = {}): MessageMenuAction[] {
  switch (target.kind) {
    case "upload":
      return target.actions;
    case "system-notice": {
      const remove = providers.core?.deleteMessage;
      if (!remove || !is_group_manager(context)) return [];
      const message = target.message;
      return [{ label: "为所有人删除", icon: "delete", group: "delete", danger: true, disabled: !context.online, run: () => remove(message, "EVERYONE") }];
    }
    case "recall-notice":
      return [...delete_actions(context, target.message, providers, false), ...select_action(target.message, providers)];
    case "text": {
      const message = target.message;
      const copy = providers.copy;
      return [
        ...(copy ? [{ label: "复制", icon: "copy" as const, run: copy }] : []),
        ...quote_action(context, message, providers),
        ...(providers.pins?.(message) ?? []),
        ...recall_action(context, message, providers),
        ...delete_actions(context, message, providers, true),
        ...select_action(message, providers),
      ];
    }
    case "files": {
      const { message, attachment } = target;
      const cancel = attachment === null ? providers.cancelUpload?.(message) : null;
      return [
        ...(providers.files?.(message, attachment) ?? []),
        ...quote_action(context, message, providers),
        ...(cancel ? [cancel] : []),
        ...(providers.pins?.(message) ?? []),
        ...recall_action(context, message, providers),
        ...delete_actions(context, message, providers, true),
        ...select_action(message, providers),
      ];
    }
  }
}
