// The preview dialog of the previewable attachments on screen: the shown file in the image viewer
// or a media player, its neighbours by button and arrow key, saving, and copying by Ctrl/Cmd+C.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { Download } from "lucide-react";
import { Button, Modal, ModalBody } from "../../ui";
import { ImageViewer } from "../image-viewer/ImageViewer";
import { MessageMenu } from "../menu/MessageMenu";
import { error_text } from "../model/error-text";
import type { FileMessageController } from "./file-message-controller";
import { media_kind, preview_data_url } from "./file-message-rules";
import type { FileMessageRegistry } from "./preview-registry";
import { ProgressRing } from "./ProgressRing";

export const COPIED_TEXT = "已复制";
export const COPIED_MS = 2_500;
export const PANEL_DELAY_MS = 300;
export const MEDIA_ERROR_TEXT = "当前格式无法预览，可以另存后使用其他应用打开。";
export const PREVIEW_MENU_LABEL = "文件预览菜单";

/** Keys typed into a field belong to the field. */
export function in_editable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, select, [contenteditable]:not([contenteditable='false'])") !== null;
}

function use_controller_state(controller: FileMessageController) {
  return useSyncExternalStore(controller.subscribe, () => controller.state);
}

/** While a neighbour loads: its poster for videos and a ring ("正在加载图片" until a percent is known). */
export function PreviewLoadingPanel({ kind, poster, progress }: { kind: "image" | "audio" | "video"; poster: string | null; progress: number }) {
  const [shown, set_shown] = useState(kind !== "image");
  useEffect(() => {
    if (kind !== "image") return;
    const timer = window.setTimeout(() => set_shown(true), PANEL_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [kind]);
  if (!shown) return null;
  const percent = Math.round(progress * 100);
  const hide_percent = kind === "image" ? percent <= 0 || percent >= 100 : percent <= 0;
  return (
    <div className="file-preview-loading file-preview-progress">
      {kind === "video" && poster && <img className="file-preview-poster" src={poster} alt="" aria-hidden="true" />}
      <ProgressRing percent={hide_percent ? null : percent} label={hide_percent ? "正在加载图片" : "下载进度"} size={56} />
      {!hide_percent && <span className="file-preview-percent">{percent}%</span>}
    </div>
  );
}

function PreviewContent({ controller, onMenu }: { controller: FileMessageController; onMenu: (x: number, y: number) => void }) {
  const state = use_controller_state(controller);
  const kind = media_kind(controller.file) ?? "image";
  const [load_error, set_load_error] = useState("");
  const [media_error, set_media_error] = useState(false);
  const attempt = useRef(0);
  const load = useCallback(() => {
    const mine = ++attempt.current;
    set_load_error("");
    controller.load(false).catch((error: unknown) => {
      if (mine === attempt.current) set_load_error(error_text(error, "附件加载失败，请重试"));
    });
  }, [controller]);
  useEffect(() => {
    if (!controller.state.url && !controller.state.expired) load();
    return () => void (attempt.current += 1);
  }, [controller, load]);
  const context = (e: React.MouseEvent) => {
    e.preventDefault();
    onMenu(e.clientX, e.clientY);
  };
  if (state.expired) return <div className="file-preview-error">文件已过期</div>;
  if (load_error)
    return (
      <div className="file-preview-error" role="alert">
        <span>{load_error}</span>
        <Button variant="secondary" onClick={load}>
          重试
        </Button>
      </div>
    );
  if (!state.url) return <PreviewLoadingPanel key={controller.file.id} kind={kind} poster={preview_data_url(controller.file.imagePreview)} progress={state.progress} />;
  if (media_error) return <div className="file-preview-error">{MEDIA_ERROR_TEXT}</div>;
  if (kind === "image")
    return (
      <div className="file-preview-media" onContextMenu={context}>
        <ImageViewer src={state.url} alt={controller.file.filename} onError={() => set_media_error(true)} />
      </div>
    );
  if (kind === "audio")
    return (
      <div className="file-preview-media is-audio" onContextMenu={context}>
        <audio src={state.url} controls autoPlay onError={() => set_media_error(true)} />
      </div>
    );
  return (
    <div className="file-preview-media" onContextMenu={context}>
      <video src={state.url} controls autoPlay playsInline onError={() => set_media_error(true)} />
    </div>
  );
}

export interface PreviewDialogProps {
  registry: FileMessageRegistry;
  initialId: string;
  onClose: () => void;
}

export function PreviewDialog({ registry, initialId, onClose }: PreviewDialogProps) {
  useSyncExternalStore(registry.subscribe, () => registry.version);
  const [id, set_id] = useState(initialId);
  const [copied, set_copied] = useState("");
  const [save_error, set_save_error] = useState("");
  const [menu, set_menu] = useState<{ x: number; y: number } | null>(null);
  const entries = registry.previewables();
  const index = entries.findIndex((e) => e.id === id);
  const current = index >= 0 ? entries[index]!.controller : null;
  const copy_timer = useRef(0);
  const menu_open = useRef(false);
  menu_open.current = menu !== null;

  const go = useCallback(
    (step: -1 | 1) => {
      const list = registry.previewables();
      const at = list.findIndex((e) => e.id === id);
      const next = list[at + step];
      if (at < 0 || !next) return;
      set_id(next.id);
      set_save_error("");
      set_copied("");
      set_menu(null);
    },
    [registry, id],
  );

  const copy = useCallback(async () => {
    if (!current) return;
    window.clearTimeout(copy_timer.current);
    try {
      await current.copy();
      set_copied(COPIED_TEXT);
      copy_timer.current = window.setTimeout(() => set_copied(""), COPIED_MS);
    } catch (error) {
      set_copied(error_text(error, "复制失败，请重试"));
    }
  }, [current]);

  const save = useCallback(async () => {
    if (!current) return;
    set_save_error("");
    try {
      await current.save();
    } catch (error) {
      set_save_error(error_text(error, "文件保存失败，请重试"));
    }
  }, [current]);

  useEffect(() => {
    // In the capture phase: the dialog keeps the keys typed inside it from the page behind it.
    const on_key = (e: KeyboardEvent) => {
      if (e.defaultPrevented || in_editable(e.target) || menu_open.current) return;
      const plain = !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey;
      if (plain && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
        e.preventDefault();
        go(e.key === "ArrowLeft" ? -1 : 1);
      } else if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "c") {
        // A selection of text in the dialog is the user's to copy.
        if (window.getSelection?.()?.toString()) return;
        e.preventDefault();
        void copy();
      }
    };
    window.addEventListener("keydown", on_key, true);
    return () => window.removeEventListener("keydown", on_key, true);
  }, [go, copy]);

  useEffect(() => () => window.clearTimeout(copy_timer.current), []);
  useEffect(() => {
    if (index < 0) onClose();
  }, [index, onClose]);
  if (!current) return null;
  const many = entries.length > 1;
  return (
    <Modal
      title={current.file.filename}
      size="wide"
      mobile="fullscreen"
      closeOnBackdrop
      className="file-preview-dialog"
      onClose={onClose}
      headerActions={
        <Button variant="secondary" size="small" onClick={() => void save()}>
          <Download size={16} aria-hidden="true" />
          下载
        </Button>
      }
    >
      <ModalBody className="file-preview-body">
        <PreviewContent key={current.file.id} controller={current} onMenu={(x, y) => set_menu({ x, y })} />
        {many && (
          <div className="file-preview-nav">
            <Button variant="secondary" size="small" disabled={index <= 0} onClick={() => go(-1)}>
              上一个
            </Button>
            <span className="file-preview-position">
              {index + 1} / {entries.length}
            </span>
            <Button variant="secondary" size="small" disabled={index >= entries.length - 1} onClick={() => go(1)}>
              下一个
            </Button>
          </div>
        )}
        {(copied || save_error) && (
          <div className="file-preview-status" role="status">
            {save_error || copied}
          </div>
        )}
      </ModalBody>
      {menu && (
        <MessageMenu
          x={menu.x}
          y={menu.y}
          hasFile
          label={PREVIEW_MENU_LABEL}
          onClose={() => set_menu(null)}
          actions={[
            { label: "复制", icon: "copy", run: () => current.copy() },
            { label: "下载", icon: "download", run: () => current.save() },
          ]}
        />
      )}
    </Modal>
  );
}
