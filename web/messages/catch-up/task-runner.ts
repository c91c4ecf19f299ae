// The session's queue of catch-up walks: one task per kind and conversation, at most a few bodies
// at once, the selected conversation's tasks first. A task asked again with the rerun flag while
// it runs repeats once after the current run instead of starting a second walk beside it.

export type TaskBody = (signal: AbortSignal) => Promise<void>;

interface Task {
  key: string;
  conversation_id: string;
  body: TaskBody;
  running: boolean;
  rerun: boolean;
  promise: Promise<void>;
  resolve: () => void;
  reject: (error: unknown) => void;
}

export const TASK_LIMIT = 3;

/** The key of a task: its kind ("delete", "verify:<n>", "recall", "retention"), a colon and the conversation id. */
export const task_key = (kind: string, conversation_id: string): string => `${kind}:${conversation_id}`;

export class KeyedTaskRunner {
  private readonly tasks = new Map<string, Task>();
  private readonly waiting: Task[] = [];
  private active = 0;
  private readonly life = new AbortController();

  constructor(
    /** The conversation the user looks at; its waiting tasks go first. */
    private readonly selected: () => string,
    private readonly limit = TASK_LIMIT,
  ) {}

  get signal(): AbortSignal {
    return this.life.signal;
  }

  /** Runs `body` under the key, or joins the task already there (asking it to run once more when `rerun`). */
  run(kind: string, conversation_id: string, body: TaskBody, rerun = false): Promise<void> {
    if (this.life.signal.aborted) return Promise.resolve();
    const key = task_key(kind, conversation_id);
    const known = this.tasks.get(key);
    if (known) {
      if (rerun && known.running) known.rerun = true;
      return known.promise;
    }
    let resolve!: () => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<void>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const task: Task = { key, conversation_id, body, running: false, rerun: false, promise, resolve, reject };
    this.tasks.set(key, task);
    this.waiting.push(task);
    this.pump();
    return promise;
  }

  /** Aborts the running bodies, resolves the waiting tasks unrun and forgets everything. */
  dispose(): void {
    if (this.life.signal.aborted) return;
    this.life.abort(new DOMException("会话已结束", "AbortError"));
    for (const task of this.waiting.splice(0)) task.resolve();
    this.tasks.clear();
  }

  /** Tasks known (waiting or running), for tests and the probe. */
  get size(): number {
    return this.tasks.size;
  }

  private pump(): void {
    while (this.active < this.limit && this.waiting.length > 0 && !this.life.signal.aborted) {
      const selected = this.selected();
      let index = selected === "" ? -1 : this.waiting.findIndex((t) => t.conversation_id === selected);
      if (index < 0) index = 0;
      const [task] = this.waiting.splice(index, 1);
      void this.execute(task!);
    }
  }

  private async execute(task: Task): Promise<void> {
    this.active += 1;
    task.running = true;
    let failure: { error: unknown } | null = null;
    for (;;) {
      task.rerun = false;
      failure = null;
      try {
        await task.body(this.life.signal);
      } catch (error) {
        failure = { error };
      }
      // A run that is due again swallows its error; the next run decides.
      if (!task.rerun || this.life.signal.aborted) break;
    }
    task.running = false;
    this.active -= 1;
    if (this.tasks.get(task.key) === task) this.tasks.delete(task.key);
    if (failure) task.reject(failure.error);
    else task.resolve();
    this.pump();
  }
}
