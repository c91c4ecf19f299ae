// "让讯岚在主屏幕住下": how to add the page to the home screen on an iPhone or iPad, worded for
// Safari or for another browser.
import { Plus, Share } from "lucide-react";
import { Button } from "../../ui";
import { InstallGuideDialog } from "./InstallGuideDialog";
import { is_safari } from "./install-guide-rules";

export function IosInstallGuide({ onClose, userAgent = navigator.userAgent }: { onClose: () => void; userAgent?: string }) {
  const safari = is_safari(userAgent);
  const steps: [string, string][] = [
    ["点一下「分享」", safari ? "在浏览器工具栏中找到「分享」图标。" : "打开浏览器菜单，找找「分享」。"],
    ["选择「添加到主屏幕」", "再点「添加」，就安好啦。"],
    ["从主屏幕打开讯岚", "回到设置，开启「新消息推送」。"],
  ];
  return (
    <InstallGuideDialog
      title="让讯岚在主屏幕住下"
      description="下次轻点图标就能见面，还能开启新消息推送。"
      badge={<Plus size={12} aria-hidden="true" />}
      closeLabel="关闭主屏幕添加引导"
      onClose={onClose}
    >
      <ol className="install-guide-steps ios-install-guide-steps">
        {steps.map(([title, text], i) => (
          <li key={title} className="install-guide-step">
            <span className="install-guide-step-number" aria-hidden="true">
              {i === 0 ? <Share size={14} /> : i + 1}
            </span>
            <span className="install-guide-step-copy">
              <strong>{title}</strong>
              <span>{text}</span>
            </span>
          </li>
        ))}
      </ol>
      <p className="install-guide-note">{safari ? "没找到？试试在分享菜单中向下滑动。" : "菜单里没有这个选项？请用 Safari 打开本站再试。"}</p>
      <div className="install-guide-actions">
        <Button autoFocus onClick={onClose}>
          知道啦，我试试
        </Button>
      </div>
    </InstallGuideDialog>
  );
}
