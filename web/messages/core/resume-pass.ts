// The resume pass: after the page was away (focus, page show, online, visible) the requests and
// the list are loaded again and every listed conversation's catch-up runs; events close together
// make one pass.
import type { ChatTimers } from "../model/chat-core-seams";
import type { ContactRequestRecord } from "../model/records";
import type { CoreInternals } from "./core-state";
import type { RetryingLoader } from "./retrying-loader";

const RESUME_QUIET_MS = 150;

export class ResumePass {
  private timer: unknown = null;

  constructor(
    private readonly core: CoreInternals,
    private readonly requests: RetryingLoader<ContactRequestRecord[]>,
    private readonly timers: ChatTimers,
  ) {}

  /** One pass; a forced pass makes older ones stop after their loads. */
  async run(signal: AbortSignal, forced: boolean): Promise<void> {
    const core = this.core;
    const s = core.s;
    if (forced) s.pass_generation += 1;
    const generation = s.pass_generation;
    void (forced ? this.requests.request() : this.requests.ensure()).catch(() => {});
    await (forced ? core.conversation_loader.request() : core.conversation_loader.ensure());
    if (generation !== s.pass_generation || signal.aborted || core.disposed) return;
    const catch_up = core.seams.catchUp;
    for (const id of s.listed) {
      catch_up.deletion_pass(id, forced);
      if (forced) catch_up.expiry_pass(id);
      catch_up.recall_catch_up(id, forced);
    }
  }

  /** A pass once the page's events have been quiet for a moment. */
  schedule(): void {
    const core = this.core;
    if (core.disposed) return;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.run(core.life, false).catch((error) => {
        if (!core.disposed) core.log("恢复会话同步失败", error);
      });
    }, RESUME_QUIET_MS);
  }

  /** Follows the page's events: each schedules a pass, and all but "pageshow" run `retry_sends`. */
  listen(retry_sends: () => void): (() => void)[] {
    const events = this.core.deps.events;
    if (!events) return [];
    return (["focus", "pageshow", "online", "visible"] as const).map((name) =>
      events.listen(name, () => {
        this.schedule();
        if (name !== "pageshow") retry_sends();
      }),
    );
  }

  dispose(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}
