// Files that the clean-up found no longer accessible, per user: no checkpoint is read or written
// and no download record is kept for them. Forgotten when the account session changes.

export class DeletedFileSet {
  readonly #by_user = new Map<string, Set<string>>();

  add(userId: string, fileId: string): void {
    let ids = this.#by_user.get(userId);
    if (!ids) this.#by_user.set(userId, (ids = new Set()));
    ids.add(fileId);
  }

  has(userId: string, fileId: string): boolean {
    return this.#by_user.get(userId)?.has(fileId) ?? false;
  }

  clear(): void {
    this.#by_user.clear();
  }
}

export const deleted_files = new DeletedFileSet();

/** Empties the set; the sign-in code calls it when the account session changes. */
export function forget_deleted_files(): void {
  deleted_files.clear();
}
