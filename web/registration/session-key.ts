// The self sign-up session key: one random key per service, kept in local storage, that ties every
// opening and claim of one person together so that a repeated submission creates no second account.
import { api_base } from "../service/client/config";
import { to_base64url } from "../service/client/base64url";

export const session_key_prefix = "quorvin:self-signup:session:";
const well_formed = /^[A-Za-z0-9_-]{43}$/;

export interface SessionKeyEnv {
  storage: () => Pick<Storage, "getItem" | "setItem" | "removeItem">;
  /** The page's Web Locks, or undefined where the browser has none. */
  locks: () => Pick<LockManager, "request"> | undefined;
  random_bytes: (length: number) => Uint8Array;
}

const page_env: SessionKeyEnv = {
  storage: () => localStorage,
  locks: () => (typeof navigator !== "undefined" ? navigator.locks : undefined),
  random_bytes: (length) => crypto.getRandomValues(new Uint8Array(length)),
};

/** The keys of one page: the stored key per service, and a drawn key that storage did not take. */
export class SessionKeys {
  #env: SessionKeyEnv;
  /** Storage name → the key drawn here that is not (yet) stored. */
  #drawn = new Map<string, string>();

  constructor(env: SessionKeyEnv = page_env) {
    this.#env = env;
  }

  /** The key for the service at `base` (the API base), drawn and stored when none is held. */
  async get(base: string = api_base()): Promise<string> {
    const name = session_key_prefix + base;
    const locks = this.#env.locks();
    if (!locks) return this.#read_or_draw(name);
    return (await locks.request(name, () => this.#read_or_draw(name))) as string;
  }

  /** Forgets `key` (after a successful claim), in memory and in storage, only where it is still that key. */
  forget(key: string, base: string = api_base()): void {
    const name = session_key_prefix + base;
    if (this.#drawn.get(name) === key) this.#drawn.delete(name);
    try {
      const storage = this.#env.storage();
      if (storage.getItem(name) === key) storage.removeItem(name);
    } catch {
      // Storage out of reach: nothing of this key is stored there either.
    }
  }

  #read_or_draw(name: string): string {
    let stored: string | null = null;
    try {
      stored = this.#env.storage().getItem(name);
    } catch {
      stored = null;
    }
    if (stored !== null && well_formed.test(stored)) {
      this.#drawn.delete(name);
      return stored;
    }
    const key = this.#drawn.get(name) ?? to_base64url(this.#env.random_bytes(32));
    this.#drawn.set(name, key);
    try {
      this.#env.storage().setItem(name, key);
      this.#drawn.delete(name);
    } catch {
      // Kept in memory: this page goes on using the same key.
    }
    return key;
  }
}

const page_keys = new SessionKeys();

export function self_signup_session_key(): Promise<string> {
  return page_keys.get();
}

export function forget_self_signup_session_key(key: string): void {
  page_keys.forget(key);
}
