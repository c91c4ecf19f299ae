// The client's rule for login names, applied before a name is sent (the change dialog, sign-up).
import { ReservedLoginNames } from "./reserved-login-names";

export const login_name_min_length = 6;
export const login_name_max_length = 16;

export const login_name_messages = {
  too_short: (min: number) => `登录账号长度不能少于${min}个字符`,
  too_long: "登录账号长度不能超过16个字符",
  first_not_letter: "登录账号须以英文字母开头",
  not_alphanumeric: "登录账号只能包含英文字母和数字",
  forbidden: "登录账号包含不允许使用的词语，请更换登录账号",
  number_mismatch: "使用user加数字作为登录账号时，数字必须是自己的号码",
  triple: "登录账号无法使用，请更换登录账号",
  repeated_unit: "登录账号不能由无意义的重复字符组成",
} as const;

/** The forbidden-term test, passed in so that callers (and tests) choose the list. */
export type ForbiddenTermTest = (text: string) => boolean;

/** The lower-case name without its last run of digits and the letters that follow it to the end. */
export function login_name_stem(lower: string): string {
  return lower.replace(/[0-9]+[a-z]*$/, "");
}

/**
 * Nothing when the name is acceptable, else the message of the first rule it breaks. Lengths
 * count UTF-16 units; `own_number` is the account number as text.
 */
export function check_login_name(
  name: string,
  own_number: string,
  contains_forbidden_term: ForbiddenTermTest,
  min_length = login_name_min_length,
): string | null {
  if (name.length < min_length) return login_name_messages.too_short(min_length);
  if (name.length > login_name_max_length) return login_name_messages.too_long;
  if (!/^[A-Za-z]/.test(name)) return login_name_messages.first_not_letter;
  if (!/^[A-Za-z0-9]+$/.test(name)) return login_name_messages.not_alphanumeric;
  if (contains_forbidden_term(name)) return login_name_messages.forbidden;
  const lower = name.toLowerCase();
  const own_digits = /^user([0-9]+)$/.exec(lower);
  if (own_digits && own_digits[1] !== own_number) return login_name_messages.number_mismatch;
  // The "user"-digits form with the own number skips the stem and the repetition checks.
  const user_form = own_digits !== null;
  if (ReservedLoginNames.has(lower) || (!user_form && ReservedLoginNames.has(login_name_stem(lower)))) {
    return login_name_messages.forbidden;
  }
  if (user_form) return null;
  if (/(.)\1\1/.test(lower)) return login_name_messages.triple;
  if (/^(.{1,3})\1+$/.test(lower)) return login_name_messages.repeated_unit;
  return null;
}
