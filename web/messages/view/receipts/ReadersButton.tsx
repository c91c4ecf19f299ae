// Beside an own group message: how many have read it, opening the readers dialog; "发送成功"
// while nobody has.
import { useState } from "react";
import type { NumberVisible, Reader } from "./readers";
import { ReadersDialog } from "./ReadersDialog";

export const SENT_TEXT = "发送成功";

export interface ReadersButtonProps {
  readers: readonly Reader[];
  numberVisible?: NumberVisible;
}

export function ReadersButton({ readers, numberVisible }: ReadersButtonProps) {
  const [open, set_open] = useState(false);
  if (readers.length === 0 && !open) return <span className="message-readers-mark">{SENT_TEXT}</span>;
  const count = `${readers.length} 人已读`;
  return (
    <>
      <button type="button" className="message-readers-button" title={count} aria-label={`${count}，查看已读名单`} onClick={() => set_open(true)}>
        {count}
      </button>
      {open && <ReadersDialog readers={readers} numberVisible={numberVisible} onClose={() => set_open(false)} />}
    </>
  );
}
