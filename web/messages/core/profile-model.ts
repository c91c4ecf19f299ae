// The signed-in user's own profile: nickname and avatar changes and copying the account number.
import { useCallback, useEffect, useRef, useState } from "react";
import { copy_text } from "../../files/copy-adapters";
import { api_request } from "../../service/client/api";
import { check_display_name } from "../names/name-rules";

export interface Profile {
  displayName: string;
  avatarId: number;
}

export const COPIED_NUMBER_MS = 1_600;

export type ProfileRequest = (path: string, options: { method: "PUT"; body: unknown }) => Promise<unknown>;

export interface ProfileModel {
  profile: Profile;
  profileAvatar: number;
  copiedNumber: boolean;
  /** Checks the name with the nickname rule (answering its message), else saves it. */
  saveProfile: (name: string) => Promise<string | void>;
  /** A built-in id or the base64 data of a JPEG; failures pass on as `ApiError`. */
  saveAvatar: (value: number | string) => Promise<void>;
  copyAccountNumber: () => Promise<void>;
}

function reply_profile(reply: unknown, fallback: Profile): Profile {
  const record = (reply ?? {}) as { displayName?: unknown; avatarId?: unknown };
  return {
    displayName: typeof record.displayName === "string" ? record.displayName : fallback.displayName,
    avatarId: typeof record.avatarId === "number" ? record.avatarId : fallback.avatarId,
  };
}

export interface ProfileModelDeps {
  request?: ProfileRequest;
  copy?: (text: string) => Promise<void>;
}

/**
 * `shown` is the profile the conversation core holds (it follows the service's profile notices);
 * a saved reply shows at once, until the core's profile changes.
 */
export function use_profile_model(
  session: { user: { accountNumber: string } },
  shown: { displayName: string; avatarId: number | string | null },
  after_name_change: () => void,
  deps: ProfileModelDeps = {},
): ProfileModel {
  const base: Profile = { displayName: shown.displayName, avatarId: typeof shown.avatarId === "number" ? shown.avatarId : Number(shown.avatarId) || 1 };
  const [saved, set_saved] = useState<{ over: Profile; value: Profile } | null>(null);
  const profile = saved && saved.over.displayName === base.displayName && saved.over.avatarId === base.avatarId ? saved.value : base;
  const [copiedNumber, set_copied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const current = useRef(profile);
  current.current = profile;
  const base_ref = useRef(base);
  base_ref.current = base;
  const request = deps.request ?? ((path, options) => api_request(path, options));
  const copy = deps.copy ?? ((text: string) => copy_text(text));
  const account_number = session.user.accountNumber;
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const put = async (body: unknown) => {
    const value = reply_profile(await request("/auth/profile", { method: "PUT", body }), current.current);
    set_saved({ over: base_ref.current, value });
  };
  const saveProfile = async (name: string) => {
    const check = check_display_name(name, { ownAccountNumber: account_number });
    if (check.error) return check.error;
    await put({ displayName: check.value });
    after_name_change();
  };
  const saveAvatar = (value: number | string) => put(typeof value === "number" ? { avatarId: value } : { avatarJpeg: value });
  const copyAccountNumber = useCallback(async () => {
    if (account_number === "") return;
    try {
      await copy(account_number);
    } catch {
      set_copied(false);
      return;
    }
    set_copied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => set_copied(false), COPIED_NUMBER_MS);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [account_number]);
  return { profile, profileAvatar: profile.avatarId, copiedNumber, saveProfile, saveAvatar, copyAccountNumber };
}
