// Test and benchmark pages outside the web project (the program's test pages, bench pages) mount
// the composer through this module, so that React resolves from the web project. Never shipped.
import { useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import { Composer, type ComposerProps } from "../compose/Composer";
import type { DraftStore } from "../compose/draft-store";

const nothing = () => {};

export type MountOptions = Partial<Omit<ComposerProps, "drafts">> & { conversationId: string };

function Mounted({ drafts, options }: { drafts: DraftStore; options: MountOptions }) {
  useSyncExternalStore((l) => drafts.subscribe(l), () => drafts.version());
  return (
    <Composer
      isGroup={false}
      imagesOnly={false}
      roster={[]}
      rosterKnown
      ownUserId={drafts.userId}
      online
      sending={false}
      locked={false}
      sendWithCtrlEnter={false}
      quote={null}
      reEditing={false}
      onSend={nothing}
      onCancelReEdit={nothing}
      onCancelQuote={nothing}
      {...options}
      drafts={drafts}
    />
  );
}

/** Renders a composer over the draft store into `root`. */
export function mount_composer(root: HTMLElement, drafts: DraftStore, options: MountOptions): void {
  createRoot(root).render(<Mounted drafts={drafts} options={options} />);
}
