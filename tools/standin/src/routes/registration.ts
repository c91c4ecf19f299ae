import type { RouteContext } from "../route-context.ts";
import { ApiError, badRequest, conflict } from "../errors.ts";
import { obj, str, type Router } from "../http.ts";
import { hashSecret } from "../passwords.ts";
import { registrationPowInvalid } from "../pow.ts";
import { answerAcceptable, loginNameProblem, passwordAcceptable, SECURITY_QUESTIONS } from "../rules.ts";
import type { Reservation } from "../model.ts";
import { randomUUID } from "node:crypto";

const SESSION_KEY = /^[A-Za-z0-9_-]{43}$/;

function sessionKey(body: Record<string, unknown>): string {
  const key = body.session;
  if (typeof key !== "string" || !SESSION_KEY.test(key)) throw badRequest("invalid_session", "注册会话无效，请刷新后重试");
  return key;
}

/** Self sign-up: reservations per sign-up session key, proofs bound to that key, idempotent claims. */
export function registerRegistrationRoutes(router: Router, app: RouteContext): void {
  const { store, clock } = app;

  const reservationView = (r: Reservation) => ({
    status: r.status,
    ...(r.status === "choose" ? { numbers: r.numbers } : { accountNumber: r.accountNumber }),
    expiresAt: clock.iso(r.expiresAt),
  });

  const nextNumbers = (count: number): string[] => {
    const out: string[] = [];
    while (out.length < count) {
      const candidate = String(store.registration.nextAccountNumber++);
      if (!store.accountNumberTaken(candidate)) out.push(candidate);
    }
    return out;
  };

  router.add("POST", "/registration/self-signup/pow/challenge", (ctx) => {
    const key = sessionKey(obj(ctx.body));
    return { body: app.pow.issue(key) };
  });

  router.add("POST", "/registration/self-signup", (ctx) => {
    const body = obj(ctx.body);
    const key = sessionKey(body);
    if (body.action === "open") return open(key, body);
    if (body.action === "claim") return claim(key, body);
    throw badRequest("invalid_action", "不支持的注册操作");
  });

  function open(key: string, body: Record<string, unknown>) {
    const existing = store.reservations.get(key);
    if (existing && (existing.claimed || existing.expiresAt > clock.now())) {
      if (existing.claimed) throw conflict("registration_already_claimed", "本轮注册已提交，无需重复获取号码");
      return { body: reservationView(existing) };
    }
    if (app.options.registrationPow) {
      if (body.pow === undefined || body.pow === null) {
        throw badRequest("registration_pow_required", "请先完成安全验证");
      }
      if (app.pow.check(body.pow, key) !== null) throw registrationPowInvalid();
      if (app.registrationHooks.refuseProofs > 0) {
        app.registrationHooks.refuseProofs--;
        throw registrationPowInvalid();
      }
    }
    if (existing) store.reservations.delete(key);
    const { mode, batchSize, reservationMinutes } = store.registration;
    const numbers = nextNumbers(mode === "choose" ? batchSize : 1);
    const reservation: Reservation = {
      status: mode,
      numbers: mode === "choose" ? numbers : [],
      accountNumber: mode === "ready" ? numbers[0]! : null,
      expiresAt: clock.now() + reservationMinutes * 60_000,
      claimed: null,
    };
    store.reservations.set(key, reservation);
    return { body: reservationView(reservation) };
  }

  function claim(key: string, body: Record<string, unknown>) {
    const reservation = store.reservations.get(key);
    // A repeated claim of the same session reports the account made the first time.
    if (reservation?.claimed) return { body: { status: "claimed", ...reservation.claimed } };
    if (!reservation || reservation.expiresAt <= clock.now()) {
      throw conflict("registration_reservation_expired", "号码预留已到期，请重新获取。");
    }
    const accountNumber = str(body, "accountNumber");
    const allowed = reservation.status === "choose" ? reservation.numbers : [reservation.accountNumber];
    if (!allowed.includes(accountNumber)) throw badRequest("invalid_account_number", "所选号码不在本次预留中，请重新选择。");
    const username = str(body, "username").trim();
    const problem = loginNameProblem(username, accountNumber);
    if (problem === "username_number_mismatch") throw badRequest(problem, "使用user加数字作为登录账号时，数字必须是自己的号码");
    if (problem) throw badRequest(problem, "登录账号不符合要求，请按规则修改。");
    if (store.userByLogin(username) || store.releasedNames.has(username.toLowerCase())) {
      throw conflict("username_taken", "登录账号已被使用，请换一个。");
    }
    const password = str(body, "password");
    if (password !== str(body, "confirmPassword")) throw badRequest("password_mismatch", "两次输入的密码不一致。");
    if (!passwordAcceptable(password)) throw badRequest("invalid_password", "密码须为 6–32 位。");
    const question = str(body, "recoveryQuestion");
    if (!SECURITY_QUESTIONS.includes(question)) throw badRequest("invalid_recovery_question", "请选择有效的密保问题。");
    const answer = str(body, "recoveryAnswer");
    if (!answerAcceptable(answer)) throw badRequest("invalid_recovery_answer", "请输入有效的密保答案。");
    if (store.userByAccountNumber(accountNumber)) throw new ApiError(409, "account_number_taken", "该号码已被注册，请重新获取号码。");
    const id = randomUUID();
    store.users.set(id, {
      id,
      accountNumber,
      username,
      usernameChangedAt: null,
      displayName: username,
      avatarId: 1,
      password: hashSecret(password),
      recoveryQuestion: question,
      // Recovery sends answers trimmed, so they are kept and compared trimmed.
      recoveryAnswer: hashSecret(answer.trim()),
    });
    reservation.claimed = { accountNumber, username };
    if (app.registrationHooks.commitThenFail) {
      app.registrationHooks.commitThenFail = false;
      throw new ApiError(503, "service_unavailable", "服务暂不可用");
    }
    return { body: { status: "created", accountNumber, username } };
  }
}
