// Test and review scene of the account dialogs over a scripted service. The query picks the
// dialog open at first (`dialog`), the last name change (`changed`, days ago), a refusal code
// for the changes (`refuse`), and whether a change waits for `window.__releaseAccountChange()`
// (`hold`). Every call is logged in `window.__accountCalls`. Never shipped.
import { useEffect, useMemo, useState } from "react";
import { ApiError } from "../service/client/api-error";
import { AccountServiceContext, type AccountService } from "../account/account-service";
import { LoginNameDialog } from "../account/LoginNameDialog";
import { password_changed_notice } from "../account/password-change";
import { PasswordChangeDialog } from "../account/PasswordChangeDialog";
import { security_question_changed_notice } from "../account/security-question-change";
import { SecurityQuestionDialog } from "../account/SecurityQuestionDialog";
import { username_changed_event } from "../service/client/events";
import { Button, ConfirmDialog } from "../ui";
import { Frame } from "./Frame";

type DialogName = "login-name" | "password" | "security";
type Scene = Window & { __accountCalls?: { path: string; method: string; body: unknown }[]; __releaseAccountChange?: () => void };

const DAY = 86_400_000;
const waiting: (() => void)[] = [];

function scripted_service(params: URLSearchParams): AccountService {
  const scene = window as Scene;
  // One log and one release for the page, whichever render built the service.
  const calls: NonNullable<Scene["__accountCalls"]> = (scene.__accountCalls ??= []);
  const changed = params.get("changed");
  const refuse = params.get("refuse");
  const hold = params.get("hold") === "1";
  scene.__releaseAccountChange ??= () => waiting.splice(0).forEach((release) => release());
  const change = async <T,>(reply: T): Promise<T> => {
    if (hold) await new Promise<void>((release) => waiting.push(release));
    if (refuse) throw new ApiError(400, refuse);
    return reply;
  };
  return {
    now: () => Date.now(),
    request: async (path, options = {}) => {
      const method = options.method ?? "GET";
      calls.push({ path, method, body: options.body });
      if (path === "/auth/me") {
        const at = changed === null ? null : new Date(Date.now() - Number(changed) * DAY).toISOString();
        return { user: { id: "gallery-user", accountNumber: "10001", displayName: "林晓雨", avatarId: 1, username: "linxiaoyu", usernameChangedAt: at } };
      }
      if (path === "/auth/username") return change({ username: (options.body as { username: string }).username, usernameChangedAt: new Date().toISOString() });
      if (path === "/devices/key-backups") return { backups: [] };
      if (path === "/auth/password" || path === "/auth/recovery") return change(null);
      throw new ApiError(404, "not_found");
    },
  };
}

const SESSION = {
  sessionId: "gallery-session",
  user: { id: "gallery-user", accountNumber: "10001", displayName: "林晓雨", avatarId: 1, username: "linxiaoyu", usernameChangedAt: null },
};

const NOTICES = { password: password_changed_notice, security: security_question_changed_notice };

export function AccountScene({ params }: { params: URLSearchParams }) {
  const service = useMemo(() => scripted_service(params), [params]);
  const first = params.get("dialog");
  const [open, set_open] = useState<DialogName | null>(first === "login-name" || first === "password" || first === "security" ? first : null);
  const [notice, set_notice] = useState<keyof typeof NOTICES | null>(null);
  const [username, set_username] = useState(SESSION.user.username);
  useEffect(() => {
    const changed = (event: Event) => set_username(String((event as CustomEvent<{ username: unknown }>).detail.username));
    window.addEventListener(username_changed_event, changed);
    return () => window.removeEventListener(username_changed_event, changed);
  }, []);
  const changed = (dialog: keyof typeof NOTICES) => () => {
    set_open(null);
    set_notice(dialog);
  };
  return (
    <AccountServiceContext.Provider value={service}>
      <Frame>
        <main className="gallery" data-testid="gallery">
          <p>
            登录账号：<span data-testid="username">@{username}</span>
          </p>
          <div className="gallery-row">
            <Button variant="secondary" onClick={() => set_open("login-name")}>
              修改登录账号
            </Button>
            <Button variant="secondary" onClick={() => set_open("password")}>
              修改密码
            </Button>
            <Button variant="secondary" onClick={() => set_open("security")}>
              修改密码保护
            </Button>
          </div>
          {open === "login-name" && <LoginNameDialog session={SESSION} onClose={() => set_open(null)} />}
          {open === "password" && <PasswordChangeDialog onClose={() => set_open(null)} onChanged={changed("password")} />}
          {open === "security" && <SecurityQuestionDialog onClose={() => set_open(null)} onChanged={changed("security")} />}
          {notice && (
            <ConfirmDialog
              title={NOTICES[notice].title}
              description={NOTICES[notice].text}
              confirmText={NOTICES[notice].button}
              onConfirm={() => set_notice(null)}
            />
          )}
        </main>
      </Frame>
    </AccountServiceContext.Provider>
  );
}
