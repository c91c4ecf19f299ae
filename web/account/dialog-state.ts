// The state holder behind each account dialog: a snapshot, its listeners, and an end after which
// late replies change nothing.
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

  protected set(patch: Partial<T>): void {
    if (!this.#open) return;
    this.#state = { ...this.#state, ...patch };
    for (const listener of this.#listeners) listener();
  }
}
