import { useEffect, useLayoutEffect, useRef, useState, type ChangeEvent, type KeyboardEvent, type PointerEvent } from "react";
import { ImagePlus } from "lucide-react";
import { GroupAvatarImage, UserAvatarImage } from "../../avatars/AvatarImage";
import { AvatarChoice, Button, Modal, ModalBody, ModalFooter, Notice } from "../../ui";
import { draw_avatar_crop, export_avatar_crop } from "./avatar-draw";
import {
  arrow_shift,
  AVATAR_FILE_TYPES,
  AVATAR_JPEG_QUALITY,
  AVATAR_PREVIEW_SIZE,
  AVATAR_ZOOM_MAX,
  AVATAR_ZOOM_MIN,
  avatar_confirm_disabled,
  avatar_save_error,
  builtin_avatar_ids,
  clamp_avatar_crop,
  is_custom_avatar,
  jpeg_base64,
  pick_avatar_picture,
  preview_scale,
  rezoom_avatar_crop,
  shift_avatar_crop,
  type AvatarCrop,
  type AvatarKind,
  type DecodedPicture,
} from "./avatar-rules";

export type EditorPicture = DecodedPicture & CanvasImageSource;

export interface AvatarEditorProps {
  kind?: AvatarKind;
  avatarId: number;
  currentAvatarId: number;
  onClose: () => void;
  /** Saves a built-in id or the base64 data of a 200 × 200 JPEG; fails with the caller's error. */
  onConfirm: (value: number | string) => Promise<void>;
  /** Decodes a picked file (createImageBitmap unless given). */
  decode?: (file: Blob) => Promise<EditorPicture>;
}

const decode_bitmap = (file: Blob) => createImageBitmap(file) as Promise<EditorPicture>;
const read_bytes = async (file: Blob) => new Uint8Array(await file.arrayBuffer());

interface Loaded {
  crop: AvatarCrop;
  image: EditorPicture;
}

/** Picks a built-in avatar or crops a picture of one's own to a 200 × 200 JPEG. */
export function AvatarEditor({ kind = "user", avatarId, currentAvatarId, onClose, onConfirm, decode = decode_bitmap }: AvatarEditorProps) {
  const [chosen, set_chosen] = useState<number | null>(null);
  const [loaded, set_loaded] = useState<Loaded | null>(null);
  const [reading, set_reading] = useState(false);
  const [saving, set_saving] = useState(false);
  const [error, set_error] = useState("");
  const picks = useRef(0);
  const submitting = useRef(false);
  const drag = useRef<{ pointer: number; x: number; y: number } | null>(null);
  const kept = useRef<EditorPicture | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const selected = chosen ?? avatarId;

  const release = () => {
    kept.current?.close?.();
    kept.current = null;
  };
  useEffect(
    () => () => {
      picks.current += 1;
      release();
    },
    [],
  );
  useLayoutEffect(() => {
    if (loaded && canvas.current) draw_avatar_crop(canvas.current, loaded.crop, kind, loaded.image);
  }, [loaded, kind]);

  const update_crop = (change: (crop: AvatarCrop) => AvatarCrop) =>
    set_loaded((current) => (current ? { ...current, crop: change(current.crop) } : current));

  const on_pick = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file) return;
    const pick = (picks.current += 1);
    set_error("");
    set_reading(true);
    set_loaded(null);
    set_chosen(null);
    drag.current = null;
    release();
    const current = () => picks.current === pick;
    const outcome = await pick_avatar_picture(file, { read: read_bytes, decode }, current);
    if ("stale" in outcome) return;
    if ("picture" in outcome) {
      kept.current = outcome.picture;
      set_loaded({ image: outcome.picture, crop: { picture: { width: outcome.picture.width, height: outcome.picture.height }, zoom: 1, x: 0, y: 0 } });
    } else set_error(outcome.error);
    set_reading(false);
  };

  const choose = (id: number) => {
    set_loaded(null);
    release();
    drag.current = null;
    set_error("");
    set_chosen(id);
  };

  const confirm_disabled = avatar_confirm_disabled({ reading, saving, hasCrop: loaded !== null, selected, current: currentAvatarId });
  const confirm = async () => {
    if (submitting.current || confirm_disabled) return;
    submitting.current = true;
    set_saving(true);
    set_error("");
    try {
      if (loaded) {
        const data = jpeg_base64(export_avatar_crop(loaded.crop, loaded.image, AVATAR_JPEG_QUALITY));
        if (data === null) throw new Error("encoding failed");
        await onConfirm(data);
      } else await onConfirm(selected);
    } catch (failure) {
      set_error(avatar_save_error(failure));
    } finally {
      submitting.current = false;
      set_saving(false);
    }
  };

  const on_pointer_down = (event: PointerEvent<HTMLCanvasElement>) => {
    if (saving || event.button !== 0 || drag.current) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { pointer: event.pointerId, x: event.clientX, y: event.clientY };
  };
  const on_pointer_move = (event: PointerEvent<HTMLCanvasElement>) => {
    const running = drag.current;
    if (saving || !running || running.pointer !== event.pointerId) return;
    const scale = preview_scale(event.currentTarget.getBoundingClientRect().width);
    const dx = (event.clientX - running.x) * scale;
    const dy = (event.clientY - running.y) * scale;
    drag.current = { ...running, x: event.clientX, y: event.clientY };
    update_crop((crop) => shift_avatar_crop(crop, dx, dy));
  };
  const end_drag = (event: PointerEvent<HTMLCanvasElement>) => {
    if (drag.current?.pointer === event.pointerId) drag.current = null;
  };
  const on_key_down = (event: KeyboardEvent<HTMLCanvasElement>) => {
    const shift = saving ? null : arrow_shift(event.key, event.shiftKey);
    if (!shift) return;
    event.preventDefault();
    update_crop((crop) => shift_avatar_crop(crop, shift[0], shift[1]));
  };

  const custom_pressed = loaded !== null || is_custom_avatar(kind, selected);
  const zoom = loaded?.crop.zoom ?? 1;
  return (
    <Modal open title={kind === "group" ? "修改群头像" : "修改头像"} onClose={saving ? undefined : onClose} busy={saving}>
      <ModalBody className={`settings-avatar-picker settings-avatar-picker--${kind}`}>
        {error && <Notice tone="danger">{error}</Notice>}
        {loaded ? (
          <div className="settings-avatar-crop-area">
            <canvas
              ref={canvas}
              className="settings-avatar-crop"
              width={AVATAR_PREVIEW_SIZE}
              height={AVATAR_PREVIEW_SIZE}
              tabIndex={0}
              aria-label="头像裁切预览，拖动或使用方向键移动图片"
              aria-disabled={saving || undefined}
              onPointerDown={on_pointer_down}
              onPointerMove={on_pointer_move}
              onPointerUp={end_drag}
              onPointerCancel={end_drag}
              onLostPointerCapture={end_drag}
              onKeyDown={on_key_down}
            />
            <input
              type="range"
              className="settings-avatar-zoom"
              aria-label="头像缩放"
              aria-valuetext={`${Math.round(zoom * 100)}%`}
              min={AVATAR_ZOOM_MIN}
              max={AVATAR_ZOOM_MAX}
              step={0.01}
              value={zoom}
              disabled={saving}
              onChange={(event) => {
                const next = Number(event.target.value);
                update_crop((crop) => clamp_avatar_crop(rezoom_avatar_crop(crop, next)));
              }}
            />
          </div>
        ) : (
          <div className="settings-avatar-preview">
            {kind === "group" ? (
              <GroupAvatarImage avatarId={selected} alt="所选群头像预览" width={200} height={200} />
            ) : (
              <UserAvatarImage avatarId={selected} alt="所选头像预览" width={200} height={200} />
            )}
          </div>
        )}
        {reading && (
          <p className="settings-avatar-status" role="status">
            正在读取图片…
          </p>
        )}
        <input ref={input} type="file" hidden accept={AVATAR_FILE_TYPES.join(",")} onChange={(event) => void on_pick(event)} />
        <div className="avatar-grid" role="group" aria-label="可选头像">
          <Button
            variant="selection"
            className="ui-avatar-choice custom-avatar-choice"
            aria-label="选择自定义头像图片"
            title="选择自定义头像图片"
            aria-pressed={custom_pressed}
            disabled={reading || saving}
            onClick={() => input.current?.click()}
          >
            <ImagePlus size={22} aria-hidden="true" />
          </Button>
          {builtin_avatar_ids(kind).map((id) => (
            <AvatarChoice
              key={id}
              picture={kind === "group" ? <img src={`/group-avatars/${id}.jpg`} alt="" /> : <UserAvatarImage avatarId={id} alt="" />}
              label={`选择头像 ${id}`}
              selected={!loaded && selected === id}
              current={id === currentAvatarId}
              disabled={reading || saving}
              onClick={() => choose(id)}
            />
          ))}
        </div>
      </ModalBody>
      <ModalFooter>
        <Button variant="secondary" disabled={saving} onClick={onClose}>
          取消
        </Button>
        <Button variant="primary" disabled={confirm_disabled} loading={saving} onClick={() => void confirm()}>
          {saving ? "保存中…" : "确定"}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
