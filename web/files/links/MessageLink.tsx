// One web link in a message: opened in the desktop's default browser through the shell, never by
// the window itself; a failure says why and offers to copy the address.
import { useRef, useState, type MouseEvent } from "react";
import { ExternalLink } from "lucide-react";
import { copy_text } from "../copy-adapters";
import { open_web_link } from "../web-links";

export const LINK_TITLE = "在默认浏览器中打开";
export const COPY_LINK_LABEL = "复制链接";
export const LINK_COPIED_TEXT = "链接已复制";
export const LINK_COPY_FAILED_TEXT = "复制失败，请选中链接文字手动复制";
const DEFAULT_REASON = "请检查系统默认浏览器设置";

export const open_failure_text = (reason: string) => `无法打开链接：${reason}。可复制链接到浏览器中访问。`;

function reason_of(error: unknown): string {
  if (typeof error === "string" && error.trim()) return error;
  if (error instanceof Error && error.message.trim()) return error.message;
  return DEFAULT_REASON;
}

export interface MessageLinkProps {
  href: string;
  text: string;
  /** Test seams: the opener and the clipboard. */
  open?: (url: string) => Promise<void>;
  copy?: (text: string) => Promise<void>;
}

export function MessageLink({ href, text, open = open_web_link, copy = copy_text }: MessageLinkProps) {
  const running = useRef(false);
  const [busy, set_busy] = useState(false);
  const [failure, set_failure] = useState<string | null>(null);
  const [copied, set_copied] = useState<string | null>(null);

  const activate = (e: MouseEvent<HTMLAnchorElement>) => {
    if (e.type === "auxclick" && e.button !== 1) return;
    e.preventDefault();
    e.stopPropagation();
    if (running.current) return;
    running.current = true;
    set_busy(true);
    set_failure(null);
    set_copied(null);
    open(href)
      .then(
        () => undefined,
        (error: unknown) => set_failure(open_failure_text(reason_of(error))),
      )
      .finally(() => {
        running.current = false;
        set_busy(false);
      });
  };

  return (
    <span className="message-link-frame">
      <a className="message-link" href={href} target="_blank" rel="noopener noreferrer" title={LINK_TITLE} aria-busy={busy || undefined} data-busy={busy ? "" : undefined} onClick={activate} onAuxClick={activate}>
        <ExternalLink className="message-link-icon" size={13} aria-hidden="true" />
        {text}
      </a>
      {failure && (
        <span className="message-link-alert" role="alert">
          {failure}
          <button
            type="button"
            className="message-link-copy"
            onClick={(e) => {
              e.stopPropagation();
              copy(href).then(
                () => set_copied(LINK_COPIED_TEXT),
                () => set_copied(LINK_COPY_FAILED_TEXT),
              );
            }}
          >
            {COPY_LINK_LABEL}
          </button>
          {copied && <span className="message-link-copied">{copied}</span>}
        </span>
      )}
    </span>
  );
}
