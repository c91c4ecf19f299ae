import { useEffect, useState } from "react";
import { FileX } from "lucide-react";
import { block_file_receive, set_block_file_receive } from "../../files/file-receive-setting";
import { Switch } from "../../ui";

const LABEL = "禁止接收非图片影音文件";

/** Whether files other than pictures, audio and video are refused for this user. */
export function FileReceiveSwitch({ userId }: { userId: string }) {
  const [on, set_on] = useState(() => block_file_receive(userId));
  useEffect(() => {
    const reread = () => set_on(block_file_receive(userId));
    reread();
    window.addEventListener("storage", reread);
    return () => window.removeEventListener("storage", reread);
  }, [userId]);
  return (
    <div className="settings-row">
      <span className="settings-row-icon" aria-hidden="true">
        <FileX size={16} />
      </span>
      <span className="settings-row-label">{LABEL}</span>
      <Switch
        checked={on}
        label={LABEL}
        aria-description="开启后，聊天中的图片、音频和视频仍可下载。"
        title="开启后，聊天中的图片、音频和视频仍可下载"
        onCheckedChange={() => {
          const next = !block_file_receive(userId);
          set_block_file_receive(userId, next);
          set_on(next);
        }}
      />
    </div>
  );
}
