// The group permission table, shared with the interface through tests/contract/group-permissions.json:
// what a member of one role may do to a member of another (or, as "self", to the group). Every
// group route asks it before changing anything and refuses with the action's own code.
import { readFileSync } from "node:fs";
import type { Role } from "./conversations.ts";
import { forbidden } from "./errors.ts";

export type GroupAction = "transfer" | "appoint" | "revoke" | "remove" | "mute" | "settings" | "approval" | "rename" | "dissolve" | "leave";
export type GroupTarget = Role | "self";

interface PermissionTable {
  actions: Record<GroupAction, string>;
  rows: { viewer: Role; target: GroupTarget; allowed: GroupAction[] }[];
}

const TABLE_URL = new URL("../../../tests/contract/group-permissions.json", import.meta.url);
const table = JSON.parse(readFileSync(TABLE_URL, "utf8")) as PermissionTable;

const REFUSALS: Record<GroupAction, string> = {
  transfer: "无权转让群主",
  appoint: "无权变更管理员",
  revoke: "无权变更管理员",
  remove: "无权移除该成员",
  mute: "无权禁言该成员",
  settings: "无权修改群设置",
  approval: "只有群主可以修改入群审批设置",
  rename: "无权修改群名称",
  dissolve: "只有群主可以解散群聊",
  leave: "群主需先转让群主才能退出群聊",
};

export function groupActionAllowed(viewer: Role, target: GroupTarget, action: GroupAction): boolean {
  return table.rows.some((row) => row.viewer === viewer && row.target === target && row.allowed.includes(action));
}

/** Throws the action's 403 unless the table allows it. */
export function requireGroupRight(viewer: Role, target: GroupTarget, action: GroupAction): void {
  if (!groupActionAllowed(viewer, target, action)) throw forbidden(table.actions[action], REFUSALS[action]);
}
