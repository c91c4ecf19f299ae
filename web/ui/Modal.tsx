import type { FormHTMLAttributes, HTMLAttributes, KeyboardEvent, MouseEvent, PointerEvent, ReactNode } from "react";
import { useContext, useId, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { IconButton } from "./Button";
import { class_names } from "./class-names";
import { BusyContext, ModalDepthContext } from "./contexts";
import "./inert-support";
import { hide_modal, is_top_modal, queue_modal, trap_tab, type ModalControls } from "./modal-stack";

export const DESKTOP_FRAME_CLASS = "desktop-app-frame";

export type ModalProps = {
  open?: boolean;
  title: string;
  /** Shown in the heading instead of the title text. */
  titleContent?: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  headerActions?: ReactNode;
  headerLeading?: ReactNode;
  children?: ReactNode;
  onClose?: () => void;
  busy?: boolean;
  size?: "default" | "narrow" | "wide";
  /** Layout on narrow screens. */
  mobile?: "center" | "sheet" | "fullscreen";
  className?: string;
  role?: "dialog" | "alertdialog";
  showClose?: boolean;
  closeOnBackdrop?: boolean;
  tone?: string;
  scope?: "desktop-content";
  /** The heading's id, when others refer to it by name. */
  titleId?: string;
  /** The heading takes the focus when the dialog opens. */
  focusTitle?: boolean;
  /** Marks the dialog busy without disabling its buttons. */
  ariaBusy?: boolean;
};

/** A dialog on the page-wide stack; renders nothing while closed. */
export function Modal(props: ModalProps) {
  if (props.open === false) return null;
  return <OpenModal {...props} />;
}

function find_frame(): HTMLElement | null {
  return typeof document === "undefined" ? null : document.querySelector<HTMLElement>(`.${DESKTOP_FRAME_CLASS}`);
}

function OpenModal({
  title,
  titleContent,
  description,
  icon,
  headerActions,
  headerLeading,
  children,
  onClose,
  busy = false,
  size = "default",
  mobile = "center",
  className,
  role = "dialog",
  showClose = true,
  closeOnBackdrop = false,
  tone = "info",
  titleId,
  focusTitle = false,
  ariaBusy = false,
}: ModalProps) {
  const depth = useContext(ModalDepthContext);
  const dialog_ref = useRef<HTMLDialogElement>(null);
  const layer_ref = useRef<HTMLDivElement>(null);
  const backdrop_press = useRef(false);
  // The frame usually exists already; when it mounts in the same commit, the effect finds it.
  const [frame, set_frame] = useState<HTMLElement | null>(find_frame);
  const controls = useRef<ModalControls>({ busy, closeOnBackdrop, onClose });
  const ids = useId().replace(/:/g, "");
  const title_id = titleId ?? `modal-title-${ids}`;
  const description_id = `modal-description-${ids}`;

  useLayoutEffect(() => {
    controls.current = { busy, closeOnBackdrop, onClose };
  });

  useLayoutEffect(() => {
    const found = find_frame();
    if (found !== frame) set_frame(found);
  }, [frame]);

  useLayoutEffect(() => {
    const dialog = dialog_ref.current;
    if (!dialog) return;
    queue_modal(dialog, depth, frame, () => controls.current);
    return () => hide_modal(dialog);
  }, [frame, depth]);

  const on_key_down = (event: KeyboardEvent<HTMLDialogElement>) => {
    // Keys typed in a dialog are its own business, never the page's behind it.
    event.stopPropagation();
    const dialog = dialog_ref.current;
    if (event.key !== "Tab" || !dialog || !is_top_modal(dialog)) return;
    if (trap_tab(dialog, event.shiftKey, event.target)) event.preventDefault();
  };

  // The backdrop is the dialog element itself (its ::backdrop) or the frame layer around it.
  // Press and release must both land there, so a drag out of a text field does not close.
  const is_backdrop = (target: EventTarget) => target === dialog_ref.current || target === layer_ref.current;

  const on_backdrop_down = (event: PointerEvent<HTMLElement>) => {
    backdrop_press.current = is_backdrop(event.target);
  };

  const on_backdrop_click = (event: MouseEvent<HTMLElement>) => {
    const pressed_here = backdrop_press.current;
    backdrop_press.current = false;
    const dialog = dialog_ref.current;
    if (!is_backdrop(event.target) || !pressed_here || !dialog || !is_top_modal(dialog)) return;
    const current = controls.current;
    if (current.closeOnBackdrop && !current.busy) current.onClose?.();
  };

  const dialog = (
    <dialog
      ref={dialog_ref}
      className={class_names(
        "ui-modal",
        `ui-modal-${size}`,
        `ui-modal-${mobile}`,
        frame && "ui-modal-desktop-content",
        className,
      )}
      role={role}
      aria-modal={frame ? undefined : true}
      aria-labelledby={title_id}
      aria-describedby={description !== undefined ? description_id : undefined}
      aria-busy={busy || ariaBusy || undefined}
      tabIndex={-1}
      onKeyDown={on_key_down}
      onPointerDown={frame ? undefined : on_backdrop_down}
      onClick={frame ? undefined : on_backdrop_click}
      onCancel={(event) => {
        // Escape is handled on the document; other close requests end up here.
        event.preventDefault();
        const element = dialog_ref.current;
        if (element && is_top_modal(element) && !controls.current.busy) controls.current.onClose?.();
      }}
    >
      <ModalDepthContext.Provider value={depth + 1}>
        <BusyContext.Provider value={busy}>
          <header className="ui-modal-header">
            {headerLeading}
            {icon !== undefined && <span className={`ui-modal-icon ui-modal-icon-${tone}`}>{icon}</span>}
            <div className="ui-modal-heading">
              <h2 id={title_id} tabIndex={focusTitle ? -1 : undefined} data-autofocus={focusTitle ? "" : undefined}>
                {titleContent ?? title}
              </h2>
              {description !== undefined && <p id={description_id}>{description}</p>}
            </div>
            {headerActions}
            {showClose && (
              <IconButton label={`关闭${title}`} onClick={() => controls.current.onClose?.()}>
                <X size={18} aria-hidden="true" />
              </IconButton>
            )}
          </header>
          {children}
        </BusyContext.Provider>
      </ModalDepthContext.Provider>
    </dialog>
  );

  if (!frame) return dialog;
  return createPortal(
    <div
      ref={layer_ref}
      className="desktop-modal-layer"
      data-file-preview={className?.split(/\s+/).includes("file-preview") ? "" : undefined}
      style={{ zIndex: `calc(var(--z-modal, 40) + ${depth})` }}
      onPointerDown={on_backdrop_down}
      onClick={on_backdrop_click}
    >
      {dialog}
    </div>,
    frame,
  );
}

export function ModalBody({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div {...rest} className={class_names("ui-modal-body", className)} />;
}

export function ModalForm({ className, ...rest }: FormHTMLAttributes<HTMLFormElement>) {
  return <form {...rest} className={class_names("ui-modal-body", className)} />;
}

export function ModalFooter({
  align = "actions",
  className,
  ...rest
}: HTMLAttributes<HTMLElement> & { align?: "actions" | "between" | "stretch" }) {
  return <footer {...rest} className={class_names("ui-modal-footer", `ui-modal-footer-${align}`, className)} />;
}
