// The touch hold that opens a list entry's menu: 500 ms with one finger, cancelled by moving
// more than 10 px, a second finger, scrolling or leaving the window; a completed hold swallows
// the click that follows it.

export const HOLD_MS = 500;
export const HOLD_SLOP_PX = 10;

export interface HoldTimers {
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export class TouchHold {
  private timer: unknown = null;
  private origin = { x: 0, y: 0 };
  private swallow = false;

  constructor(
    private readonly timers: HoldTimers,
    private readonly open: (point: { x: number; y: number }) => void,
  ) {}

  /** A touch began; `fingers` is the number of touches now on the surface. */
  start(x: number, y: number, fingers: number): void {
    this.cancel();
    if (fingers !== 1) return;
    this.swallow = false;
    this.origin = { x, y };
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.swallow = true;
      this.open(this.origin);
    }, HOLD_MS);
  }

  move(x: number, y: number): void {
    if (this.timer === null) return;
    if (Math.hypot(x - this.origin.x, y - this.origin.y) > HOLD_SLOP_PX) this.cancel();
  }

  /** The finger lifted, a second finger came, the list scrolled or the window was left. */
  cancel(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  /** Whether the click now arriving follows a completed hold (it is then swallowed, once). */
  take_click(): boolean {
    const swallow = this.swallow;
    this.swallow = false;
    return swallow;
  }

  get holding(): boolean {
    return this.timer !== null;
  }
}
