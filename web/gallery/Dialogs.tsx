import { useState } from "react";
import { Info, Trash2 } from "lucide-react";
import {
  Button,
  ConfirmDialog,
  Field,
  Modal,
  ModalBody,
  ModalFooter,
  ModalForm,
  Notice,
  Switch,
  TextInput,
} from "../ui";

export const DIALOG_NAMES = ["basic", "nested", "busy", "danger", "confirm", "narrow", "sheet", "invitation"] as const;
export type DialogName = (typeof DIALOG_NAMES)[number];

/** Records what a dialog reported, so tests can tell a confirm from a cancel. */
function log(text: string) {
  const element = document.querySelector('[data-testid="dialog-log"]');
  if (element) element.textContent = `${element.textContent ?? ""}${text};`;
}

export function Dialogs({ open, onDone }: { open: DialogName | null; onDone: () => void }) {
  const [inner_open, set_inner_open] = useState(true);
  const [sync, set_sync] = useState(true);
  const close = (reason: string) => () => {
    log(reason);
    set_inner_open(true);
    onDone();
  };

  return (
    <>
      <Modal
        open={open === "basic"}
        title="修改昵称"
        description="新昵称会显示给所有联系人。"
        icon={<Info size={20} aria-hidden="true" />}
        closeOnBackdrop
        onClose={close("basic:close")}
      >
        <ModalForm
          onSubmit={(event) => {
            event.preventDefault();
            close("basic:save")();
          }}
        >
          <Field label="昵称" hint="2 到 20 个字符">
            <TextInput defaultValue="林晓" data-testid="basic-input" />
          </Field>
          <label className="gallery-switch-row">
            <Switch checked={sync} onCheckedChange={set_sync} />
            同步到所有设备
          </label>
        </ModalForm>
        <ModalFooter>
          <Button variant="secondary" onClick={close("basic:cancel")}>
            取消
          </Button>
          <Button onClick={close("basic:save")}>保存</Button>
        </ModalFooter>
      </Modal>

      <Modal
        open={open === "nested"}
        title="群设置"
        icon={<Info size={20} aria-hidden="true" />}
        onClose={close("outer:close")}
      >
        <ModalBody>
          <Notice>这个对话框里还打开着另一个对话框。</Notice>
          <Button variant="secondary" data-testid="outer-action" onClick={() => set_inner_open(true)}>
            再次打开内层
          </Button>
        </ModalBody>
        <Modal
          open={inner_open}
          title="退出群聊"
          size="narrow"
          tone="danger"
          icon={<Trash2 size={20} aria-hidden="true" />}
          onClose={() => {
            log("inner:close");
            set_inner_open(false);
          }}
        >
          <ModalBody>
            <p className="gallery-text">退出后将不再接收此群消息。</p>
          </ModalBody>
          <ModalFooter>
            <Button variant="secondary" data-testid="inner-first" onClick={() => set_inner_open(false)}>
              取消
            </Button>
            <Button variant="danger" data-testid="inner-last">
              退出
            </Button>
          </ModalFooter>
        </Modal>
      </Modal>

      <Modal open={open === "busy"} title="正在上传" busy onClose={close("busy:close")}>
        <ModalBody>
          <TextInput defaultValue="报告.pdf" aria-label="文件名" data-testid="busy-input" />
        </ModalBody>
        <ModalFooter>
          <Button data-testid="busy-button">完成</Button>
        </ModalFooter>
      </Modal>

      <ConfirmDialog
        open={open === "danger"}
        tone="danger"
        title="删除聊天记录"
        description="删除后无法恢复。"
        confirmText="删除"
        onConfirm={close("danger:confirm")}
      />

      <ConfirmDialog
        open={open === "confirm"}
        title="发送文件"
        description="确定把 3 个文件发送给林晓吗？"
        confirmText="发送"
        cancelText="取消"
        error="上一次发送失败，请重试。"
        onConfirm={close("confirm:confirm")}
        onCancel={close("confirm:cancel")}
      />

      <Modal open={open === "narrow"} title="提示" size="narrow" onClose={close("narrow:close")}>
        <ModalBody>
          <p className="gallery-text">窄对话框宽 440 像素。</p>
        </ModalBody>
      </Modal>

      <Modal open={open === "invitation"} title="群聊邀请" size="narrow" className="group-invitation-dialog" onClose={close("invitation:close")}>
        <ModalBody>
          <p className="gallery-text">产品设计小组 · 12 位成员</p>
          <p className="gallery-text">要加入这个群聊吗？</p>
        </ModalBody>
        <ModalFooter>
          <Button variant="secondary" data-testid="invitation-cancel" onClick={close("invitation:cancel")}>
            取消
          </Button>
          <Button data-testid="invitation-join" onClick={close("invitation:join")}>
            加入群聊
          </Button>
        </ModalFooter>
      </Modal>

      <Modal open={open === "sheet"} title="分享到" mobile="sheet" onClose={close("sheet:close")}>
        <ModalBody>
          <p className="gallery-text">窄屏时从底部弹出。</p>
        </ModalBody>
      </Modal>
    </>
  );
}
