// The owner's and managers' mark beside a member's name; nothing for plain members.
import { Crown, Shield } from "lucide-react";

export interface GroupRoleBadgeProps {
  role: string | null | undefined;
  iconOnly?: boolean;
  title?: string;
}

export function GroupRoleBadge({ role, iconOnly = false, title }: GroupRoleBadgeProps) {
  if (role !== "OWNER" && role !== "ADMIN") return null;
  const word = role === "OWNER" ? "群主" : "管理员";
  const Icon = role === "OWNER" ? Crown : Shield;
  return (
    <span className="group-role-badge" data-role={role.toLowerCase()} title={title ?? word} aria-label={iconOnly ? word : undefined}>
      <Icon size={12} aria-hidden="true" />
      {!iconOnly && word}
    </span>
  );
}
