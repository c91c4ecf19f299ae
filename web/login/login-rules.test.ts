import { describe, expect, it } from "vitest";
import { ApiError } from "../service/client/api-error";
import { is_session_lost } from "../service/client/auth";
import { CredentialStoreError } from "../service/client/session-store";
import {
  invitation_token,
  is_well_formed_token,
  messages,
  progress_stage,
  reported_state,
  restore_outcome,
  sign_in_failure_message,
} from "./login-rules";

describe("progress stage of a restore attempt", () => {
  it.each([
    [0, 0],
    [299, 0],
    [300, 1],
    [1999, 1],
    [2000, 2],
    [60_000, 2],
  ])("after %i ms: stage %i", (elapsed, stage) => expect(progress_stage(elapsed)).toBe(stage));
});

describe("restore failures", () => {
  it.each([
    ["refresh_raced keeps the session state", new ApiError(409, "refresh_raced"), { reset: false, blocking: messages.refresh_raced, form: null }],
    ["ip_restricted", new ApiError(403, "ip_restricted"), { reset: true, blocking: messages.restore_ip_restricted, form: null }],
    ["401", new ApiError(401, "unauthorized"), { reset: true, blocking: null, form: messages.session_expired }],
    ["403", new ApiError(403, "session_revoked"), { reset: true, blocking: null, form: messages.session_expired }],
    ["session_changed", new ApiError(401, "session_changed"), { reset: true, blocking: null, form: messages.session_expired }],
    ["a network failure", new TypeError("Failed to fetch"), { reset: true, blocking: messages.network, form: null }],
    ["a 503", new ApiError(503, "service_unavailable"), { reset: true, blocking: messages.network, form: null }],
    ["a locked credential store", new CredentialStoreError("Cannot unlock"), { reset: true, blocking: messages.store_unreadable, form: null }],
  ])("%s", (_name, error, outcome) => expect(restore_outcome(error, is_session_lost)).toEqual(outcome));
});

describe("sign-in failures", () => {
  it.each([
    [new ApiError(400, "pow_insufficient"), "安全验证未通过，已重新计算，请再次登录"],
    [new ApiError(401, "invalid_credentials"), "号码、登录账号或密码错误，请确认输入无误"],
    [new ApiError(429, "rate_limited"), "尝试次数过多，请稍后再试"],
    [new ApiError(403, "ip_restricted"), "当前 IP 受到访问限制，请联系管理员。"],
    [new ApiError(500, "HTTP_500"), "登录失败：无法连接服务端或服务端发生错误"],
    [new TypeError("Failed to fetch"), "登录失败：无法连接服务端或服务端发生错误"],
    [new CredentialStoreError("write refused"), "无法在系统凭据存储中记住登录，请关闭“记住设备”后重试"],
  ])("%s → %s", (error, text) => expect(sign_in_failure_message(error)).toBe(text));
});

describe("reported session state", () => {
  it.each([
    [{ signedIn: true, restoring: true, blocking: true, busy: true }, "signed-in"],
    [{ signedIn: false, restoring: true, blocking: false, busy: false }, "restoring"],
    [{ signedIn: false, restoring: false, blocking: true, busy: false }, "restoring"],
    [{ signedIn: false, restoring: false, blocking: false, busy: true }, "restoring"],
    [{ signedIn: false, restoring: false, blocking: false, busy: false }, "signed-out"],
  ] as const)("%j → %s", (view, state) => expect(reported_state(view)).toBe(state));
});

describe("group invitation token", () => {
  it.each([
    ["?g=AbCdEf123_-x", "AbCdEf123_-x", true],
    ["?g=AbCdEf123_-", "AbCdEf123_-", false],
    ["?g=AbCdEf123_-xy", "AbCdEf123_-xy", false],
    ["?g=AbCdE%3C123_-x", "AbCdE<123_-x", false],
    ["?groupInvite=AbCdEf123_-x", "AbCdEf123_-x", true],
    ["?groupInvite=zzzzzzzzzzzz&g=AbCdEf123_-x", "AbCdEf123_-x", true],
    ["?other=1", null, false],
  ])("%s → %s (well-formed: %s)", (search, token, well_formed) => {
    expect(invitation_token(search)).toBe(token);
    expect(is_well_formed_token(invitation_token(search))).toBe(well_formed);
  });
});

it("shows its user texts as written", () => {
  expect(messages.network).toBe("网络似乎断开了，请检查网络后重试。");
  expect(messages.restore_ip_restricted).toBe("当前 IP 受到访问限制，请联系管理员。解除限制后可重试。");
});
