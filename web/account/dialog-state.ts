// The state holder behind each account dialog: a snapshot, its listeners, and an end after which
// late replies change nothing; and the text a failed change shows.
import { is_api_error } from "../service/client/api-error";

/**
 * A failed change's text: a service refusal by its code from the dialog's table, any other
 * refusal one text, anything but a refusal (network, key derivation) the `unsent` text.
 */
export function change_failure_text(failures: Readonly<Record<string, string>>, error: unknown, unsent = "修改失败，请检查网络后重试"): string {
  if (!is_api_error(error)) return unsent;
  return Object.hasOwn(failures, error.code) ? failures[error.code]! : "修改失败，请稍后重试";
}

type KeysOf<T, V> = { [K in keyof T]: T[K] extends V ? K : never }[keyof T];

export class DialogState<T extends object> {
  #state: T;
  #listeners = new Set<() => void>();
  #open = true;

  constructor(initial: T) {
    this.#state = initial;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  snapshot = (): T => this.#state;

  /** False once the dialog went away. */
  get open(): boolean {
    return this.#open;
  }

  protected end(): void {
    this.#open = false;
  }

  /** Mounted again (StrictMode runs effects twice): the state takes changes once more. */
  protected reopen(): void {
    this.#open = true;
  }

  #sending = false;

  /** True while a change sent through `send` runs. */
  protected get sending(): boolean {
    return this.#sending;
  }

  /**
   * Sends one change at a time: `busy` is on while it runs and `message` cleared, then set to the
   * refusal's text. True when the change went through; false when it was refused or one already ran.
   */
  protected async send(
    keys: { busy: KeysOf<T, boolean>; message: KeysOf<T, string> },
    change: () => Promise<unknown>,
    failure_text: (error: unknown) => string,
  ): Promise<boolean> {
    if (this.#sending) return false;
    this.#sending = true;
    this.set({ [keys.busy]: true, [keys.message]: "" } as Partial<T>);
    try {
      await change();
      return true;
    } catch (error) {
      this.set({ [keys.message]: failure_text(error) } as Partial<T>);
      return false;
    } finally {
      this.#sending = false;
      this.set({ [keys.busy]: false } as Partial<T>);
    }
  }

  protected set(patch: Partial<T>): void {
    if (!this.#open) return;
    this.#state = { ...this.#state, ...patch };
    for (const listener of this.#listeners) listener();
  }
}
