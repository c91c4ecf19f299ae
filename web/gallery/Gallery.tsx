import { useState } from "react";
import { Bell, FolderUp, Palette, Settings, Shield, Users } from "lucide-react";
import { ThemeToggle } from "../ui/theme/ThemeToggle";
import {
  ActionCard,
  AvatarChoice,
  AvatarEditorButton,
  Button,
  EmptyState,
  Field,
  IconButton,
  Notice,
  SearchField,
  SelectInput,
  SelectionChip,
  SelectionOption,
  SelectionSummary,
  Switch,
  TextArea,
  TextInput,
} from "../ui";
import { Dialogs, DIALOG_NAMES, type DialogName } from "./Dialogs";
import { Frame } from "./Frame";

export function Gallery({ framed, initialDialog }: { framed: boolean; initialDialog: string | null }) {
  const content = <GalleryContent initialDialog={initialDialog} />;
  return framed ? <Frame>{content}</Frame> : content;
}

const OPEN_LABELS: Record<DialogName, string> = {
  basic: "普通对话框",
  nested: "嵌套对话框",
  busy: "忙碌中的对话框",
  danger: "危险确认",
  confirm: "可取消的确认",
  narrow: "窄对话框",
  sheet: "底部弹出",
  invitation: "群聊邀请",
};

function GalleryContent({ initialDialog }: { initialDialog: string | null }) {
  const [dialog, set_dialog] = useState<DialogName | null>(
    DIALOG_NAMES.includes(initialDialog as DialogName) ? (initialDialog as DialogName) : null,
  );
  const [notify, set_notify] = useState(true);
  const [preview, set_preview] = useState(false);
  const [search, set_search] = useState("设计");
  const [plan, set_plan] = useState("team");
  const [avatar, set_avatar] = useState(3);
  const [members, set_members] = useState(["林晓", "周航", "陈默"]);

  return (
    <main className="gallery" data-testid="gallery">
      <section className="gallery-section" aria-labelledby="g-buttons">
        <h2 id="g-buttons">按钮</h2>
        <div className="gallery-row">
          <Button data-testid="button-primary">发送</Button>
          <Button variant="secondary">取消</Button>
          <Button variant="ghost">稍后</Button>
          <Button variant="danger">删除</Button>
          <Button size="small" variant="secondary">
            小按钮
          </Button>
          <Button disabled>不可用</Button>
          <Button loading>处理中…</Button>
        </div>
        <div className="gallery-row">
          <IconButton label="通知" data-testid="icon-button">
            <Bell size={18} aria-hidden="true" />
          </IconButton>
          <IconButton label="设置" variant="secondary">
            <Settings size={18} aria-hidden="true" />
          </IconButton>
          <IconButton label="上传文件" shape="circle" variant="primary">
            <FolderUp size={20} aria-hidden="true" />
          </IconButton>
          <ThemeToggle variant="button" iconOnly />
          <ThemeToggle variant="button" />
          <ThemeToggle variant="tabs" />
        </div>
      </section>

      <section className="gallery-section" aria-labelledby="g-fields">
        <h2 id="g-fields">输入</h2>
        <div className="gallery-grid">
          <Field label="昵称" hint="2 到 20 个字符">
            <TextInput placeholder="输入昵称" defaultValue="" data-testid="text-input" />
          </Field>
          <Field label="登录名" error="该登录名已被使用">
            <TextInput defaultValue="lin.xiao" />
          </Field>
          <Field label="语言">
            <SelectInput defaultValue="zh">
              <option value="zh">简体中文</option>
              <option value="en">English</option>
            </SelectInput>
          </Field>
          <Field label="个性签名">
            <TextArea placeholder="介绍一下自己" rows={3} />
          </Field>
        </div>
        <div className="gallery-grid">
          <SearchField value={search} onValueChange={set_search} placeholder="搜索联系人" aria-label="搜索联系人" />
          <TextArea variant="composer" placeholder="输入消息" aria-label="输入消息" />
        </div>
      </section>

      <section className="gallery-section" aria-labelledby="g-switches">
        <h2 id="g-switches">开关</h2>
        <div className="gallery-row">
          <label className="gallery-switch-row">
            <Switch checked={notify} onCheckedChange={set_notify} data-testid="switch" />
            新消息通知
          </label>
          <label className="gallery-switch-row">
            <Switch checked={preview} onCheckedChange={set_preview} />
            显示消息预览
          </label>
        </div>
      </section>

      <section className="gallery-section" aria-labelledby="g-notices">
        <h2 id="g-notices">提示</h2>
        <div className="gallery-stack">
          <Notice>已开启消息通知。</Notice>
          <Notice tone="warning">网络不稳定，消息可能延迟送达。</Notice>
          <Notice tone="danger">密码错误，请重新输入。</Notice>
        </div>
        <EmptyState title="没有找到联系人" description="换个关键词试试" />
      </section>

      <section className="gallery-section" aria-labelledby="g-selection">
        <h2 id="g-selection">选择</h2>
        <div className="gallery-grid">
          <SelectionOption
            selected={plan === "team"}
            onClick={() => set_plan("team")}
            leading={<Users size={20} aria-hidden="true" />}
            title="团队群聊"
            description="最多 500 人"
            status="推荐"
          />
          <SelectionOption
            selected={plan === "private"}
            onClick={() => set_plan("private")}
            leading={<Shield size={20} aria-hidden="true" />}
            title="私密群聊"
            description="仅限邀请加入"
          />
          <ActionCard icon={<Palette size={18} aria-hidden="true" />} title="外观" description="浅色、深色或跟随系统" />
        </div>
        <SelectionSummary count={members.length}>
          {members.map((name) => (
            <SelectionChip key={name} label={name} onRemove={() => set_members((all) => all.filter((m) => m !== name))} />
          ))}
          <SelectionChip label="群主" />
        </SelectionSummary>
        <div className="gallery-row">
          {[1, 2, 3, 4, 5].map((id) => (
            <AvatarChoice
              key={id}
              label={`头像 ${id}`}
              selected={avatar === id}
              current={id === 1}
              onClick={() => set_avatar(id)}
              picture={<img src={`/user-avatars/${id}.jpg`} alt="" />}
            />
          ))}
          <AvatarEditorButton avatar={<img src="/group-avatars/2.jpg" alt="" />} />
        </div>
      </section>

      <section className="gallery-section" aria-labelledby="g-dialogs">
        <h2 id="g-dialogs">对话框</h2>
        <div className="gallery-row">
          {DIALOG_NAMES.map((name) => (
            <Button key={name} variant="secondary" data-testid={`open-${name}`} onClick={() => set_dialog(name)}>
              {OPEN_LABELS[name]}
            </Button>
          ))}
        </div>
        <p className="gallery-log" data-testid="dialog-log" />
      </section>

      <Dialogs open={dialog} onDone={() => set_dialog(null)} />
    </main>
  );
}
