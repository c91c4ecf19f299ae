import type { ReactNode } from "react";
import { Check, X } from "lucide-react";
import { Button, type ButtonProps } from "./Button";
import { class_names } from "./class-names";

type OptionBase = Omit<ButtonProps, "variant" | "title">;

export type SelectionOptionProps = OptionBase & {
  selected: boolean;
  leading?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  status?: ReactNode;
};

/** One choice of a list; `aria-pressed` carries the selection. */
export function SelectionOption({ selected, leading, title, description, status, className, ...rest }: SelectionOptionProps) {
  return (
    <Button {...rest} variant="selection" aria-pressed={selected} className={class_names("ui-selection-option", className)}>
      {leading !== undefined && <span className="ui-option-leading">{leading}</span>}
      <span className="ui-option-copy">
        <strong>{title}</strong>
        {description !== undefined && <span>{description}</span>}
      </span>
      {status !== undefined && <span className="ui-option-status">{status}</span>}
      <span className="ui-option-check" aria-hidden="true">
        <Check size={15} />
      </span>
    </Button>
  );
}

export type SelectionChipProps = {
  label: string;
  leading?: ReactNode;
  onRemove?: () => void;
  className?: string;
};

/** A chosen item; removable chips are buttons named "移除 " + label. */
export function SelectionChip({ label, leading, onRemove, className }: SelectionChipProps) {
  const content = (
    <>
      {leading !== undefined && <span className="ui-chip-leading">{leading}</span>}
      <span className="ui-chip-label">{label}</span>
    </>
  );
  if (!onRemove) {
    return (
      <span className={class_names("ui-selection-chip", className)} title={label}>
        {content}
      </span>
    );
  }
  const name = `移除 ${label}`;
  return (
    <Button
      variant="selection"
      className={class_names("ui-selection-chip", className)}
      aria-label={name}
      title={name}
      onClick={onRemove}
    >
      {content}
      <X size={13} aria-hidden="true" />
    </Button>
  );
}

export function SelectionSummary({ count, children, className }: { count: number; children: ReactNode; className?: string }) {
  return (
    <div className={class_names("ui-selection-summary", className)}>
      <div className="ui-selection-heading">
        已选择成员 <span>{count}</span>
      </div>
      <div className="ui-selection-chips">{children}</div>
    </div>
  );
}

export type ActionCardProps = OptionBase & { icon: ReactNode; title: ReactNode; description?: ReactNode };

export function ActionCard({ icon, title, description, className, ...rest }: ActionCardProps) {
  return (
    <Button {...rest} variant="selection" className={class_names("ui-action-card", className)}>
      <span className="ui-action-icon">{icon}</span>
      <span className="ui-option-copy">
        <strong>{title}</strong>
        {description !== undefined && <span>{description}</span>}
      </span>
    </Button>
  );
}

export type AvatarChoiceProps = OptionBase & {
  picture: ReactNode;
  label: string;
  selected: boolean;
  current?: boolean;
};

export function AvatarChoice({ picture, label, selected, current = false, className, ...rest }: AvatarChoiceProps) {
  return (
    <Button
      {...rest}
      variant="selection"
      aria-label={label}
      title={label}
      aria-pressed={selected}
      className={class_names("ui-avatar-choice", className)}
    >
      {picture}
      {current && (
        <span className="ui-avatar-current" aria-hidden="true">
          <Check size={10} />
        </span>
      )}
    </Button>
  );
}

export function AvatarEditorButton({ avatar, className, ...rest }: OptionBase & { avatar: ReactNode }) {
  return (
    <Button {...rest} variant="selection" aria-label="更换群头像" className={class_names("ui-avatar-editor", className)}>
      {avatar}
      <span>更换头像</span>
    </Button>
  );
}
