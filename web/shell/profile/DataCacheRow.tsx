import { useEffect, useRef, useState } from "react";
import { ChevronRight, HardDrive } from "lucide-react";
import { ConfirmDialog } from "../../ui";
import { data_cache_value } from "./profile-rules";

export interface DataCacheModel {
  /** The cache's size in bytes, or null where the shell cannot tell. */
  size: () => Promise<number | null>;
  clear: () => Promise<void>;
}

type Status = "loading" | "ready" | "unsupported" | "error";

export const CACHE_CLEAR_FAILED = "未能清理全部缓存，请重试。";

/** The local attachment cache's size, with its clearing behind a confirmation. */
export function DataCacheRow({ cache }: { cache: DataCacheModel }) {
  const [size, set_size] = useState<number | null>(null);
  const [status, set_status] = useState<Status>("loading");
  const [confirming, set_confirming] = useState(false);
  const [clearing, set_clearing] = useState(false);
  const [error, set_error] = useState("");
  const requests = useRef(0);
  const guard = useRef(false);

  const read = async () => {
    const request = (requests.current += 1);
    try {
      const bytes = await cache.size();
      if (request !== requests.current) return;
      set_size(bytes);
      set_status(bytes === null ? "unsupported" : "ready");
    } catch (failure) {
      if (request !== requests.current) return;
      console.error("读取本地附件缓存大小失败", failure);
      set_size(null);
      set_status("error");
    }
  };
  useEffect(() => {
    void read();
    return () => {
      requests.current += 1;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const clear = async () => {
    if (guard.current) return;
    guard.current = true;
    requests.current += 1;
    set_clearing(true);
    set_error("");
    try {
      await cache.clear();
      await read();
      set_confirming(false);
    } catch {
      set_error(CACHE_CLEAR_FAILED);
      set_size(null);
      set_status("loading");
      void read();
    } finally {
      guard.current = false;
      set_clearing(false);
    }
  };

  return (
    <>
      <button
        type="button"
        className="settings-action-row settings-account-action"
        disabled={status === "loading" || status === "unsupported"}
        onClick={() => {
          if (status === "error") {
            set_status("loading");
            void read();
            return;
          }
          set_error("");
          set_confirming(true);
        }}
      >
        <span className="settings-row-icon" aria-hidden="true">
          <HardDrive size={16} />
        </span>
        <span className="settings-row-label">数据缓存</span>
        <span className="settings-row-value" aria-live="polite">
          {data_cache_value(status, size)}
        </span>
        <ChevronRight className="settings-row-chevron" size={16} aria-hidden="true" />
      </button>
      <ConfirmDialog
        open={confirming}
        tone="danger"
        title="清理数据缓存？"
        description="本地缓存的图片、语音、视频及下载文件将被删除，下次查看时需重新下载。"
        confirmText="清理缓存"
        cancelText="取消"
        busy={clearing}
        error={error || undefined}
        onConfirm={() => void clear()}
        onCancel={() => {
          if (!guard.current) set_confirming(false);
        }}
      />
    </>
  );
}
