/** The fixed security questions the clients offer; answers are accepted only for these. */
export const SECURITY_QUESTIONS = [
  "你最喜欢的颜色是什么？",
  "你小时候的昵称是什么？",
  "你的第一只宠物叫什么名字？",
  "你出生的城市是哪里？",
  "你就读的小学叫什么名字？",
  "你小时候最好的朋友叫什么名字？",
  "你第一次旅行去的是哪个城市？",
];

const RESERVED = new Set(["admin", "administrator", "root", "system", "support", "service", "official", "quorvin", "xunlan"]);

/** The service's login-name rule; returns the refusal code or null. */
export function loginNameProblem(name: string, ownAccountNumber: string): "invalid_username" | "username_number_mismatch" | null {
  if (!/^[A-Za-z][A-Za-z0-9]{5,15}$/.test(name)) return "invalid_username";
  const lower = name.toLowerCase();
  const userDigits = /^user(\d+)$/.exec(lower);
  if (userDigits) return userDigits[1] === ownAccountNumber ? null : "username_number_mismatch";
  const stem = lower.replace(/\d.*$/, "");
  if (RESERVED.has(lower) || RESERVED.has(stem)) return "invalid_username";
  if (/(.)\1\1/.test(lower)) return "invalid_username";
  if (/^(.{1,3})\1+$/.test(lower)) return "invalid_username";
  return null;
}

/** Passwords: 6 to 32 characters, not only white space. */
export const passwordAcceptable = (password: string): boolean =>
  password.length >= 6 && password.length <= 32 && password.trim() !== "";

export const answerAcceptable = (answer: string): boolean => answer.trim() !== "" && answer.length <= 200;
