import type { ButtonHTMLAttributes, Ref } from "react";
import { class_names } from "./class-names";
import { useBusy } from "./contexts";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger" | "selection";
export type ButtonSize = "default" | "small";

export type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** Marks the button busy and disables it. */
  loading?: boolean;
  ref?: Ref<HTMLButtonElement>;
};

export function Button({
  variant = "primary",
  size = "default",
  loading = false,
  disabled,
  type = "button",
  className,
  ...rest
}: ButtonProps) {
  const busy = useBusy();
  return (
    <button
      {...rest}
      type={type}
      className={class_names("ui-button", `ui-button-${variant}`, `ui-button-${size}`, className)}
      disabled={Boolean(disabled) || loading || busy}
      aria-busy={loading || undefined}
    />
  );
}

export type IconButtonProps = ButtonProps & {
  shape?: "rounded" | "circle";
  /** Accessible name and tooltip, unless given separately. */
  label?: string;
};

export function IconButton({ variant = "ghost", shape = "rounded", label, className, ...rest }: IconButtonProps) {
  return (
    <Button
      aria-label={label}
      title={label}
      {...rest}
      variant={variant}
      className={class_names("ui-icon-button", `ui-icon-button-${shape}`, className)}
    />
  );
}
