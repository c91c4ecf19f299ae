/** The kit gallery: every component on one page, for browser tests and review. Never shipped. */
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../shell/styles/index.css";
import { start_theme } from "../ui/theme/theme-store";
import { AccountScene } from "./AccountScene";
import { ComposerScene } from "./ComposerScene";
import { AddContactScene, ContactsPageScene, UserDetailsScene } from "./ContactsScene";
import { CreateGroupScene, GroupInfoScene, MemberDirectoryScene, MuteSheetScene } from "./GroupsScene";
import { ConversationScene, FriendRequestScene } from "./ConversationScene";
import { Gallery } from "./Gallery";
import { LanPanelScene } from "./LanScene";
import { LayoutScene } from "./LayoutScene";
import { DeviceKeyScene } from "./DeviceKeyScene";
import { LockScene } from "./LockScene";
import { MessageMenuScene } from "./MessageMenuScene";
import { PinnedBarScene, ReactionsScene } from "./ReactionsScene";
import { MotionScene } from "./MotionScene";
import { DirectReceiptsScene, ReadersDialogScene } from "./ReceiptsScene";
import { RetentionScene } from "./RetentionScene";
import { UploadsScene } from "./UploadsScene";
import { SoundScene } from "./SoundScene";
import { BackgroundGuideScene, InvitationDialogScene, IosInstallGuideScene, LinkDialogScene, ShareDialogScene } from "./SharingScene";
import { ChatRecordDialogScene, ForwardDialogScene, SelectionBarScene } from "./SelectionScene";
import { ComposerActionsScene, DraftPreviewScene, ImageViewerScene, VoiceBubblesScene, VoiceRecordingScene } from "./VoiceScene";
import { install_gallery_shell } from "./window-operations";
import { OverlayScrollbars } from "../ui/scrollbars/OverlayScrollbars";
import { auto_hide_selector, dock_track_end, overlay_scrollbar_selectors, touch_auto_hide_selector } from "../ui/scrollbars/overlay-scrollbar-options";
import { FileMessagesScene, FilePreviewScene, FileStatesScene } from "./FileMessagesScene";
import "./gallery.css";

start_theme();
install_gallery_shell();

const params = new URLSearchParams(window.location.search);
const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      {/* With ?scrollbars the overlay scrollbars serve the scene as the start-up mounts them. */}
      {params.has("scrollbars") && (
        <OverlayScrollbars
          selector={overlay_scrollbar_selectors.join(", ")}
          autoHideSelector={auto_hide_selector}
          touchAutoHideSelector={touch_auto_hide_selector}
          verticalTrackEnd={dock_track_end}
        />
      )}
      {params.get("scene") === "file-messages" ? (
        <FileMessagesScene />
      ) : params.get("scene") === "file-states" ? (
        <FileStatesScene />
      ) : params.get("scene") === "file-preview" ? (
        <FilePreviewScene />
      ) : params.get("scene") === "account" ? (
        <AccountScene params={params} />
      ) : params.get("scene") === "conversation" ? (
        <ConversationScene />
      ) : params.get("scene") === "receipts-direct" ? (
        <DirectReceiptsScene />
      ) : params.get("scene") === "readers-dialog" ? (
        <ReadersDialogScene />
      ) : params.get("scene") === "retention" ? (
        <RetentionScene />
      ) : params.get("scene") === "uploads" ? (
        <UploadsScene />
      ) : params.get("scene") === "contacts-page" ? (
        <ContactsPageScene />
      ) : params.get("scene") === "lan-panel" || params.get("scene") === "lan-panel-unsupported" ? (
        <LanPanelScene supported={params.get("scene") === "lan-panel"} />
      ) : params.get("scene") === "add-contact" ? (
        <AddContactScene />
      ) : params.get("scene") === "user-details" ? (
        <UserDetailsScene />
      ) : params.get("scene") === "group-info" ? (
        <GroupInfoScene />
      ) : params.get("scene") === "member-directory" ? (
        <MemberDirectoryScene />
      ) : params.get("scene") === "mute-sheet" ? (
        <MuteSheetScene />
      ) : params.get("scene") === "create-group" ? (
        <CreateGroupScene />
      ) : params.get("scene") === "friend-request" ? (
        <FriendRequestScene />
      ) : params.get("scene") === "voice-recording" ? (
        <VoiceRecordingScene />
      ) : params.get("scene") === "voice-bubbles" ? (
        <VoiceBubblesScene />
      ) : params.get("scene") === "image-viewer" ? (
        <ImageViewerScene />
      ) : params.get("scene") === "draft-preview" ? (
        <DraftPreviewScene />
      ) : params.get("scene") === "composer-actions-menu" ? (
        <ComposerActionsScene />
      ) : params.get("scene") === "composer" ? (
        <ComposerScene />
      ) : params.get("scene") === "message-menu" ? (
        <MessageMenuScene />
      ) : params.get("scene") === "reactions" ? (
        <ReactionsScene />
      ) : params.get("scene") === "pinned-bar" ? (
        <PinnedBarScene />
      ) : params.get("scene") === "selection-bar" ? (
        <SelectionBarScene />
      ) : params.get("scene") === "forward-dialog" ? (
        <ForwardDialogScene />
      ) : params.get("scene") === "chat-record-dialog" ? (
        <ChatRecordDialogScene />
      ) : params.get("scene") === "sounds" ? (
        <SoundScene />
      ) : params.get("scene") === "layout" ? (
        <LayoutScene params={params} />
      ) : params.get("scene") === "motion" ? (
        <MotionScene />
      ) : params.get("scene") === "share-dialog" ? (
        <ShareDialogScene />
      ) : params.get("scene") === "link-dialog" ? (
        <LinkDialogScene />
      ) : params.get("scene") === "invitation-dialog" ? (
        <InvitationDialogScene />
      ) : params.get("scene") === "ios-install-guide" ? (
        <IosInstallGuideScene />
      ) : params.get("scene") === "background-guide" ? (
        <BackgroundGuideScene />
      ) : params.get("scene") === "device-key" ? (
        <DeviceKeyScene />
      ) : params.get("scene") === "lock-screen" || params.get("scene") === "lock-dialog" ? (
        <LockScene dialog={params.get("scene") === "lock-dialog"} unread={Number(params.get("unread") ?? 0)} />
      ) : (
        <Gallery framed={params.get("frame") !== "0"} initialDialog={params.get("open")} />
      )}
    </StrictMode>,
  );
}
