import type { ButtonHTMLAttributes } from "react";
import { class_names } from "./class-names";
import { useBusy } from "./contexts";

export type SwitchProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "onChange"> & {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  /** Accessible name when no visible label names the switch. */
  label?: string;
};

/** An on/off switch: a button with the role "switch". */
export function Switch({ checked, onCheckedChange, label, disabled, className, onClick, ...rest }: SwitchProps) {
  const busy = useBusy();
  return (
    <button
      aria-label={label}
      {...rest}
      type="button"
      role="switch"
      aria-checked={checked}
      disabled={Boolean(disabled) || busy}
      className={class_names("theme-toggle", "theme-toggle-switch", className)}
      onClick={(event) => {
        onClick?.(event);
        if (!event.defaultPrevented) onCheckedChange(!checked);
      }}
    >
      <span className="theme-toggle-thumb" aria-hidden="true" />
    </button>
  );
}
