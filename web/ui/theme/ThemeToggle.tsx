import type { KeyboardEvent } from "react";
import { useRef } from "react";
import { Moon, Sun } from "lucide-react";
import { Button, IconButton } from "../Button";
import { THEME_SETTINGS, theme_option_for_key, toggled_theme, type ThemeSetting } from "./theme";
import { set_theme } from "./theme-store";
import { useTheme } from "./useTheme";

const LABELS: Record<ThemeSetting, string> = { light: "浅色", dark: "深色", system: "系统" };

export type ThemeToggleProps = { variant?: "tabs" | "button"; iconOnly?: boolean; className?: string };

export function ThemeToggle({ variant = "button", iconOnly = false, className }: ThemeToggleProps) {
  return variant === "tabs" ? <ThemeTabs className={className} /> : <ThemeButton iconOnly={iconOnly} className={className} />;
}

function ThemeTabs({ className }: { className?: string }) {
  const { setting } = useTheme();
  const buttons = useRef(new Map<ThemeSetting, HTMLButtonElement>());
  const on_key_down = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = theme_option_for_key(setting, event.key);
    if (!next) return;
    event.preventDefault();
    set_theme(next);
    buttons.current.get(next)?.focus();
  };
  return (
    <div
      role="radiogroup"
      aria-label="色彩模式"
      className={["theme-toggle-tabs", className].filter(Boolean).join(" ")}
      onKeyDown={on_key_down}
    >
      {THEME_SETTINGS.map((option) => (
        <Button
          key={option}
          ref={(element) => {
            if (element) buttons.current.set(option, element);
            else buttons.current.delete(option);
          }}
          variant="ghost"
          role="radio"
          aria-checked={option === setting}
          tabIndex={option === setting ? 0 : -1}
          onClick={() => set_theme(option)}
        >
          {LABELS[option]}
        </Button>
      ))}
    </div>
  );
}

function ThemeButton({ iconOnly, className }: { iconOnly: boolean; className?: string }) {
  const { resolved } = useTheme();
  const dark = resolved === "dark";
  const label = dark ? "切换到浅色主题" : "切换到深色主题";
  const icon = dark ? <Sun size={18} aria-hidden="true" /> : <Moon size={18} aria-hidden="true" />;
  const classes = ["theme-toggle", className].filter(Boolean).join(" ");
  const on_click = () => set_theme(toggled_theme(resolved));
  if (iconOnly) {
    return (
      <IconButton label={label} className={classes} onClick={on_click}>
        {icon}
      </IconButton>
    );
  }
  return (
    <Button variant="secondary" aria-label={label} title={label} className={classes} onClick={on_click}>
      {icon}
      {dark ? "浅色" : "深色"}
    </Button>
  );
}
