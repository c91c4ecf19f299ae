// Against a private stand-in service, signed in with the real service client: the login-name
// refusals, the password change with its key backups, and the security answer.
import { createDecipheriv, pbkdf2Sync, randomBytes, randomUUID } from "node:crypto";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { is_api_error } from "../service/client/api-error";
import { fresh_proof, sign_in } from "../service/client/auth";
import { set_service_base_url } from "../service/client/config";
import { server_now } from "../service/client/clock";
import { upload_key_backup } from "../service/keys/key-backups";
import { requires_file } from "../service/client/test-requires";
import { service_account_calls, type AccountRequest } from "./account-service";
import { LoginNameChange, login_name_failure_text, login_name_form } from "./login-name-change";
import { change_password, password_failure_text } from "./password-change";
import { change_security_question } from "./security-question-change";

const client_path = fileURLToPath(new URL("../../tools/standin/client.ts", import.meta.url));
const have_standin = requires_file("The stand-in service", client_path);
type Standin = import("../../tools/standin/client").Standin;
let standin: Standin;
let next_account = 40_100;

/** A fresh account, signed in on this page. */
async function signed_in(over: { username?: string; password?: string } = {}) {
  const account = String(next_account++);
  const password = over.password ?? `password-${account}`;
  const seeded = await standin.control.seed({ users: [{ accountNumber: account, displayName: `用户${account}`, password, ...(over.username ? { username: over.username } : {}) }] });
  const session = await sign_in({ account, password, deviceName: "Linux (live-test)", platform: "LINUX", deviceId: randomUUID(), proof: await fresh_proof() });
  return { account, password, session, userId: seeded.users[account]! };
}

/** The service calls as sent, with the replies of the real client. */
function recording(after?: (path: string) => Promise<void>): { request: AccountRequest; sent: { path: string; body: unknown }[] } {
  const sent: { path: string; body: unknown }[] = [];
  return {
    sent,
    request: async (path, options) => {
      sent.push({ path, body: options?.body });
      const reply = await service_account_calls.request(path, options);
      await after?.(path);
      return reply;
    },
  };
}

async function failure_of(work: Promise<unknown>): Promise<unknown> {
  try {
    await work;
  } catch (error) {
    return error;
  }
  throw new Error("expected a failure");
}

function open_with_node(backup: { salt: string; nonce: string; ciphertext: string }, typed: string): Buffer {
  const key = pbkdf2Sync(Buffer.from(typed, "utf8"), Buffer.from(backup.salt, "base64url"), 600_000, 32, "sha256");
  const sealed = Buffer.from(backup.ciphertext, "base64url");
  const decipher = createDecipheriv("aes-256-gcm", key, Buffer.from(backup.nonce, "base64url"));
  decipher.setAuthTag(sealed.subarray(32));
  return Buffer.concat([decipher.update(sealed.subarray(0, 32)), decipher.final()]);
}

type Listed = { deviceId: string; version: number; salt: string; nonce: string; ciphertext: string };
const listed = async (): Promise<Listed[]> => ((await service_account_calls.request("/devices/key-backups")) as { backups: Listed[] }).backups;

describe.skipIf(!have_standin)("account changes against the stand-in service", () => {
  beforeAll(async () => {
    const { startStandin } = (await import(/* @vite-ignore */ client_path)) as typeof import("../../tools/standin/client");
    standin = await startStandin();
    set_service_base_url(standin.url);
  }, 90_000);
  afterAll(async () => {
    await standin?.stop();
  });

  it("reaches every login-name refusal of the service and maps it", async () => {
    // Another account gives up "livename20" (protected for a week) and holds "livename21".
    await signed_in({ username: "livename20" });
    await service_account_calls.request("/auth/username", { method: "PUT", body: { username: "livename21" } });
    const me = await signed_in({ username: "livename10" });
    await standin.control.queueFailure({ path: "/auth/username", method: "PUT", kind: "rate_limited" });
    const rename = (username: string) => failure_of(service_account_calls.request("/auth/username", { method: "PUT", body: { username } }));
    const rows: [string, string, string][] = [
      ["livename11", "rate_limited", "尝试次数过多，请稍后再试"],
      ["livename10", "username_unchanged", "请输入与当前不同的登录账号"],
      ["admin1x2", "invalid_username", "登录账号不符合要求，请按输入框上方的规则修改"],
      ["LiveName21", "username_taken", "登录账号已被使用，请换一个"],
      ["livename20", "username_protected", "该登录账号处于7天保护期，请换一个"],
      [`user${Number(me.account) + 1}`, "username_number_mismatch", "使用user加数字作为登录账号时，数字必须是自己的号码"],
    ];
    for (const [name, code, text] of rows) {
      const error = await rename(name);
      expect([name, is_api_error(error) && error.code, login_name_failure_text(error)]).toEqual([name, code, text]);
      expect(is_api_error(error) && error.status).not.toBe(401);
    }

    // Through the dialog's state: the change, its page event, then the cooldown.
    const events: unknown[] = [];
    const page = new EventTarget();
    page.addEventListener("quorvin-username-changed", (event) => events.push((event as CustomEvent).detail));
    vi.stubGlobal("window", page);
    try {
      let closed = 0;
      const dialog = () => new LoginNameChange(me.session, { request: service_account_calls.request, now: server_now, contains_forbidden_term: () => false, close: () => closed++ });
      const first = dialog();
      await first.start();
      first.set_input("Livename12");
      first.submit();
      await first.confirm();
      first.stop();
      expect(closed).toBe(1);
      expect(events).toEqual([{ username: "Livename12", usernameChangedAt: expect.any(String), userId: me.userId, sessionId: me.session.sessionId }]);

      // A change time moved back lets the form open; moved to now, the service refuses with the cooldown.
      await standin.control.setUsernameChangedAt(me.userId, new Date(Date.now() - 31 * 86_400_000).toISOString());
      const second = dialog();
      await second.start();
      expect(second.snapshot()).toMatchObject({ ready: true, input: "Livename12" });
      expect(login_name_form(second.snapshot()).days).toBe(0);
      await standin.control.setUsernameChangedAt(me.userId, new Date().toISOString());
      second.set_input("livename13");
      second.submit();
      await second.confirm();
      expect(second.snapshot().error).toBe("距离上次修改尚未满30天，请关闭后重新查看剩余天数");
      // The record fetched again shows the window.
      await vi.waitFor(() => expect(second.snapshot().ready).toBe(true));
      expect(login_name_form(second.snapshot())).toMatchObject({ days: 30, fieldDisabled: true });
      second.stop();
    } finally {
      vi.unstubAllGlobals();
    }
  }, 60_000);

  it("an account without backups sends two empty lists; the old password no longer signs in", async () => {
    const { account, password } = await signed_in();
    const { request, sent } = recording();
    await change_password(request, password, "fresh-password-1");
    expect(sent.at(-1)).toEqual({ path: "/auth/password", body: { oldPassword: password, newPassword: "fresh-password-1", backups: [], backupSnapshot: [] } });
    const again = async (typed: string) =>
      sign_in({ account, password: typed, deviceName: "Linux (live-test)", platform: "LINUX", deviceId: randomUUID(), proof: await fresh_proof() });
    const refused = await failure_of(again(password));
    expect(is_api_error(refused) && refused.code).toBe("invalid_credentials");
    await expect(again("fresh-password-1")).resolves.toMatchObject({ user: { accountNumber: account } });
  }, 30_000);

  it("rewraps the version-1 backup only; a stale listing meets backup_changed and a resubmit succeeds", async () => {
    const { session, password, userId } = await signed_in();
    const secret = new Uint8Array(randomBytes(32));
    await upload_key_backup(secret, password);
    const v2 = { version: 2, salt: "c2FsdA", nonce: "bm9uY2U", ciphertext: "djItY2lwaGVy" };
    const tablet = await standin.control.addDevice({ userId, name: "平板", backup: v2 });
    const before = await listed();
    expect(before.map((b) => [b.deviceId, b.version])).toEqual([[session.deviceId, 1], [tablet.id, 2]]);

    // Another installation replaces the tablet's backup between the listing and the change.
    let replaced = false;
    const stale = recording(async (path) => {
      if (path !== "/devices/key-backups" || replaced) return;
      replaced = true;
      await standin.control.replaceBackup(tablet.id, { ...v2, ciphertext: "djItbmV3ZXI" });
    });
    const error = await failure_of(change_password(stale.request, password, "fresh-password-2"));
    expect([is_api_error(error) && error.code, password_failure_text(error)]).toEqual(["backup_changed", "设备信息已更新，请重新提交"]);

    const fresh = recording();
    await change_password(fresh.request, password, "fresh-password-2");
    const body = fresh.sent.at(-1)!.body as { backups: { deviceId: string; previousCiphertext: string }[]; backupSnapshot: unknown[] };
    expect(body.backups.map((b) => [b.deviceId, b.previousCiphertext])).toEqual([[session.deviceId, before[0]!.ciphertext]]);
    expect(body.backupSnapshot).toEqual([
      { deviceId: session.deviceId, ciphertext: before[0]!.ciphertext },
      { deviceId: tablet.id, ciphertext: "djItbmV3ZXI" },
    ]);

    const after = await listed();
    expect(after[1]).toEqual({ deviceId: tablet.id, ...v2, ciphertext: "djItbmV3ZXI" });
    expect(new Uint8Array(open_with_node(after[0]!, "fresh-password-2"))).toEqual(secret);
    expect(() => open_with_node(after[0]!, password)).toThrow();
  }, 60_000);

  it("stores the security answer trimmed: recovery with the trimmed answer succeeds", async () => {
    const { account, password } = await signed_in();
    const { request, sent } = recording();
    const question = "你就读的小学叫什么名字？";
    await change_security_question(request, password, question, "  实验小学 ");
    expect(sent[0]!.body).toEqual({ currentPassword: password, recoveryQuestion: question, recoveryAnswer: "实验小学" });
    const wrong = await failure_of(change_security_question(request, "not-the-password", question, "实验小学"));
    expect(is_api_error(wrong) && wrong.code).toBe("incorrect_password");
    const proof = await fresh_proof();
    const reset = await standin.api(null, "POST", "/auth/recovery/reset", {
      accountNumber: account,
      recoveryQuestion: question,
      recoveryAnswer: "实验小学",
      newPassword: "reset-password",
      confirmPassword: "reset-password",
      pow: { challengeId: proof.challengeId, nonce: proof.nonce },
    });
    expect(reset.status).toBe(204);
  }, 30_000);
});
