// The conversation view's reactions and pins: the snapshot and toggle state, the pins of the page
// window, and what the view places of them (the menu's strip and pin entries, the chips under a
// bubble, the pin event rows, the pinned bar).
import type { DownloadAccount } from "../files/downloads/download-attachment";
import { useCallback, useMemo, type ReactNode, type RefObject } from "react";
import type { MenuContext, MessageMenuAction } from "./menu/actions";
import { is_recalled, type ConversationRecord, type MessageRecord } from "./model/records";
import { use_reaction_preferences } from "./model/reaction-preferences";
import type { ReactionEmoji } from "./model/reactions";
import { use_exit_animation } from "./list/list-motion";
import { PinEventNotice } from "./pins/PinEventNotice";
import { PinnedMessagesBar } from "./pins/PinnedMessagesBar";
import { may_manage_shared_pins, pin_menu_entries, pin_window, type PinEvent } from "./pins/pin-rules";
import { use_message_pins } from "./pins/use-message-pins";
import { ReactionChips } from "./reactions/ReactionChips";
import { ReactionStrip } from "./reactions/ReactionStrip";
import { strip_emoji } from "./reactions/reaction-rules";
import { use_message_reactions } from "./reactions/use-message-reactions";
import { is_selectable } from "./selection/selection-rules";
import { is_system_notice, type ListMessage, type PinEventLike } from "./view/message-rows";

export interface ReactionsAndPinsInput {
  sessionId: string;
  /** The signed-in account, which the pinned bar's pictures load as. */
  fileAccount: DownloadAccount;
  ownUserId: string;
  conversation: ConversationRecord | null;
  messages: readonly ListMessage[];
  hasOlder: boolean;
  hasNewer: boolean;
  online: boolean;
  selectionMode: boolean;
  menuContext: MenuContext;
  /** The list's content element (pin event rows fade inside it). */
  content: RefObject<HTMLDivElement | null>;
  senderName: (message: MessageRecord) => string;
  locate: (message: MessageRecord) => void;
}

export function use_reactions_and_pins(input: ReactionsAndPinsInput) {
  const conversation_id = input.conversation?.id ?? "";
  const reactions = use_message_reactions(input.sessionId, conversation_id, input.messages, input.online);
  const preferences = use_reaction_preferences(input.ownUserId);
  const strip_list = useMemo(() => strip_emoji(preferences), [preferences]);

  const accepted = useMemo(() => input.messages.filter((m) => m.sendState === undefined), [input.messages]);
  const window_ = pin_window(accepted, input.hasOlder, input.hasNewer);
  const pins = use_message_pins(input.sessionId, conversation_id, input.online, window_, input.ownUserId);
  const events = use_exit_animation(pins.events, (e: PinEvent) => `pin:${e.id}`, "data-motion-key", input.content, () => true);

  const context = input.menuContext;
  const { allPins, update } = pins;
  const pin_entries = useCallback((message: MessageRecord): MessageMenuAction[] => pin_menu_entries(context, allPins, message, update), [context, allPins, update]);

  const toggle = reactions.toggle;
  const strip = (message: MessageRecord | undefined, close: () => void): ReactNode => {
    if (!message || strip_list.length === 0 || is_recalled(message) || is_system_notice(message) || !is_selectable(message)) return null;
    const choose = (emoji: ReactionEmoji) => {
      close();
      toggle(message.id, emoji);
    };
    return <ReactionStrip emoji={strip_list} rows={reactions.rows.get(message.id) ?? []} disabled={reactions.busy(message.id)} choose={choose} />;
  };

  const render_reactions = (message: ListMessage): ReactNode => {
    const rows = reactions.rows.get(message.id);
    if (!rows || rows.length === 0) return null;
    const effect = reactions.effect?.messageId === message.id ? reactions.effect : null;
    return <ReactionChips rows={rows} disabled={input.selectionMode || reactions.busy(message.id)} choose={(emoji) => toggle(message.id, emoji)} effect={effect} />;
  };

  const locate = input.locate;
  // The rows carry the events handed to them, so each is a full pin event.
  const render_pin = (row: { key: string; event: PinEventLike }): ReactNode => <PinEventNotice key={row.key} motionKey={row.key} event={row.event as PinEvent} locate={(e) => locate(e.message)} />;

  const group = input.conversation?.kind === "GROUP";
  const manager = may_manage_shared_pins(context);
  const pinned_bar = (
    <>
      {pins.loadError && (
        <p className="pinned-messages-error" role="status">
          {pins.loadError}
        </p>
      )}
      <PinnedMessagesBar key={conversation_id} pins={pins.pins} group={group} manager={manager} online={input.online} ownUserId={input.ownUserId} fileAccount={input.fileAccount} senderName={input.senderName} locate={locate} update={update} />
    </>
  );

  return { events, pinEntries: pin_entries, strip, renderReactions: render_reactions, renderPin: render_pin, pinnedBar: pinned_bar, pinnedCount: Math.min(3, pins.pins.length) };
}
