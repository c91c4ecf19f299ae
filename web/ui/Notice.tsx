import type { HTMLAttributes, ReactNode } from "react";
import { CircleAlert, Search } from "lucide-react";
import { class_names } from "./class-names";

export type NoticeTone = "info" | "warning" | "danger";

export type NoticeProps = HTMLAttributes<HTMLDivElement> & { tone?: NoticeTone };

/** An inline message; danger notices are announced at once. */
export function Notice({ tone = "info", className, children, ...rest }: NoticeProps) {
  return (
    <div
      role={tone === "danger" ? "alert" : "status"}
      {...rest}
      className={class_names("ui-notice", `ui-notice-${tone}`, className)}
    >
      <CircleAlert size={16} aria-hidden="true" />
      <div>{children}</div>
    </div>
  );
}

export type EmptyStateProps = {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  className?: string;
};

export function EmptyState({ icon, title, description, className }: EmptyStateProps) {
  return (
    <div role="status" className={class_names("ui-empty-state", className)}>
      {icon ?? <Search size={22} aria-hidden="true" />}
      <strong>{title}</strong>
      {description !== undefined && <p>{description}</p>}
    </div>
  );
}
