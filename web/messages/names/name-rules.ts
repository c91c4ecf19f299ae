// Rules for names a user types: display names (own profile, contact remarks, group nicknames),
// group names, and the word tests behind them. Pure functions over the word lists of
// word-lists.json; `name_rules` binds other lists (tests use a fixture).
import shipped from "./word-lists.json";

export interface WordLists {
  forbiddenTerms: readonly string[];
  roleTitles: readonly string[];
  impersonationPhrases: readonly string[];
  staffWords: readonly string[];
}

export interface NicknameOptions {
  allowSensitiveWords?: boolean;
  allowReservedIdentity?: boolean;
  ownAccountNumber?: string;
}

export interface NameCheck {
  value: string;
  length: number;
  /** Empty when the name passes. */
  error: string;
}

export const NICKNAME_HINT = "请输入 2–20 个字";
export const GROUP_NAME_HINT = "2～32 个可见字符，首尾空白不计，不可包含换行或控制字符";

export const nickname_errors = {
  characters: "昵称仅支持文字、数字、下划线、短横线和普通空格，请移除其他字符",
  length: "昵称长度须为 2–20 字（首尾空格不计）",
  no_letter: "昵称至少需要包含一个文字或数字",
  reserved: "昵称包含不允许使用的词语，请更换昵称",
} as const;

export const group_name_errors = {
  characters: "群名称不可包含换行或控制字符",
  length: "群名称须为 2～32 个可见字符（首尾空白不计）",
} as const;

const NICKNAME_MIN = 2;
const NICKNAME_MAX = 20;
const GROUP_NAME_MIN = 2;
const GROUP_NAME_MAX = 32;

const refused_characters = /[\p{Default_Ignorable_Code_Point}\p{Extended_Pictographic}\u20E3]/u;
const allowed_nickname = /^(?:\p{L}\p{M}*|\p{N}|[_ -])*$/u;
const letter_or_number = /[\p{L}\p{N}]/u;
// What the forbidden-term test ignores between and around a term's characters.
const term_noise = /[\p{M}\p{Z}\p{P}\s\p{Default_Ignorable_Code_Point}]/gu;
const identity_noise = /[\p{M}_ -]/gu;
const traditional = new Map([
  ["臺", "台"],
  ["認", "认"],
  ["證", "证"],
]);
// Control, line and paragraph separators, and format characters except the two joiners.
const group_name_refused = /[\p{Cc}\p{Zl}\p{Zp}]|(?![\u200C\u200D])\p{Cf}/u;
const invisible = /^[\s\p{Default_Ignorable_Code_Point}\p{M}]*$/u;

function term_form(text: string): string {
  return text.normalize("NFKD").toLowerCase().replace(term_noise, "");
}

function identity_form(text: string): string {
  return text.normalize("NFKD").toLowerCase().replace(identity_noise, "");
}

function simplify(text: string): string {
  return text.replace(/[臺認證]/g, (c) => traditional.get(c) ?? c);
}

function escape_pattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** Leading and trailing U+0020 spaces removed (other white space stays), then NFC. */
export function normalize_nickname(text: string): string {
  return text.replace(/^ +| +$/g, "").normalize("NFC");
}

/** The grapheme clusters of a text, from the platform's segmenter. */
export function grapheme_clusters(text: string): string[] {
  const segmenter = new Intl.Segmenter(undefined, { granularity: "grapheme" });
  return Array.from(segmenter.segment(text), (s) => s.segment);
}

export interface NameRules {
  contains_forbidden_term(text: string): boolean;
  claims_reserved_identity(text: string, own_account_number?: string): boolean;
  validate_nickname(text: string, options?: NicknameOptions): NameCheck;
}

/** The word-list rules bound to one set of lists. */
export function name_rules(lists: WordLists): NameRules {
  const forbidden = lists.forbiddenTerms.map(term_form).filter((t) => t.length > 0);
  const phrases = lists.impersonationPhrases.map((p) => simplify(identity_form(p))).filter((p) => p.length > 0);
  const titles = lists.roleTitles.map(identity_form).filter((t) => t.length > 0);
  const staff = lists.staffWords.map(identity_form).filter((w) => w.length > 0);
  const staff_name = staff.length > 0 ? new RegExp(`^[0-9]*(?:${staff.map(escape_pattern).join("|")})[0-9]*$`, "u") : null;

  function contains_forbidden_term(text: string): boolean {
    if (forbidden.length === 0) return false;
    const form = term_form(text);
    return forbidden.some((term) => form.includes(term));
  }

  function claims_reserved_identity(text: string, own_account_number = ""): boolean {
    const r = identity_form(text);
    const a = simplify(r);
    if (phrases.some((p) => a.includes(p))) return true;
    if (staff_name?.test(r)) return true;
    // Short own numbers belong to the product's own accounts, which may carry a role title.
    if (/^[0-9]{1,4}$/.test(own_account_number)) return false;
    return titles.some((t) => r.includes(t));
  }

  function validate_nickname(text: string, options: NicknameOptions = {}): NameCheck {
    const value = normalize_nickname(text);
    const length = [...value].length;
    const check = (error: string): NameCheck => ({ value, length, error });
    if (refused_characters.test(value) || !allowed_nickname.test(value)) return check(nickname_errors.characters);
    if (length < NICKNAME_MIN || length > NICKNAME_MAX) return check(nickname_errors.length);
    if (!letter_or_number.test(value)) return check(nickname_errors.no_letter);
    if (!options.allowSensitiveWords && contains_forbidden_term(value)) return check(nickname_errors.reserved);
    if (!options.allowReservedIdentity && claims_reserved_identity(value, options.ownAccountNumber)) {
      return check(nickname_errors.reserved);
    }
    return check("");
  }

  return { contains_forbidden_term, claims_reserved_identity, validate_nickname };
}

/** The group-name rule: no line breaks or control characters; 2 to 32 visible grapheme clusters. */
export function validate_group_name(text: string): NameCheck {
  const value = text.trim();
  const length = grapheme_clusters(value).filter((cluster) => !invisible.test(cluster)).length;
  if (group_name_refused.test(text)) return { value, length, error: group_name_errors.characters };
  if (length < GROUP_NAME_MIN || length > GROUP_NAME_MAX) return { value, length, error: group_name_errors.length };
  return { value, length, error: "" };
}

/** A field's error with "昵称" replaced by the field's own label. */
export function error_for_label(error: string, label: string): string {
  return error.replaceAll("昵称", label);
}

const product_rules = name_rules(shipped);

export const contains_forbidden_term = product_rules.contains_forbidden_term;
export const claims_reserved_identity = product_rules.claims_reserved_identity;
export const validate_nickname = product_rules.validate_nickname;
/** The display-name check of the profile and its dialogs: the nickname rule. */
export const check_display_name = product_rules.validate_nickname;
