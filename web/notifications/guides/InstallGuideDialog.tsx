// The frame of the notification guides: the application icon with a badge, the title and the
// description, then the guide's own content. Escape and a click outside the dialog close it.
import type { ReactNode } from "react";
import { X } from "lucide-react";
import { IconButton, Modal, ModalBody } from "../../ui";

export interface InstallGuideDialogProps {
  title: string;
  description: string;
  badge: ReactNode;
  closeLabel: string;
  children: ReactNode;
  onClose: () => void;
}

export function InstallGuideDialog(p: InstallGuideDialogProps) {
  return (
    <Modal
      title={p.title}
      description={p.description}
      size="narrow"
      mobile="sheet"
      className="install-guide-dialog"
      closeOnBackdrop
      showClose={false}
      icon={
        <span className="install-guide-icon">
          <img src="/icon-192.png" alt="" />
          <span className="install-guide-badge">{p.badge}</span>
        </span>
      }
      headerActions={
        <IconButton label={p.closeLabel} className="install-guide-close" onClick={p.onClose}>
          <X size={18} aria-hidden="true" />
        </IconButton>
      }
      onClose={p.onClose}
    >
      <ModalBody className="install-guide-body">{p.children}</ModalBody>
    </Modal>
  );
}
