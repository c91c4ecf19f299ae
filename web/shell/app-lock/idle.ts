// The idle check of the app lock: the activity stamp is a pair of wall-clock and monotonic
// readings, and the delay runs out when either clock says so (a wall clock set back does not
// hold the lock off; a monotonic clock stalled by sleep does not either).

export interface Clocks {
  wall: () => number;
  monotonic: () => number;
}

export interface IdleInputs {
  locked: boolean;
  enabled: boolean;
  minutes: number;
  busy: boolean;
  typing: boolean;
}

export class IdleTracker {
  #clocks: Clocks;
  #wall: number;
  #monotonic: number;
  #deferred = false;

  constructor(clocks: Clocks) {
    this.#clocks = clocks;
    this.#wall = clocks.wall();
    this.#monotonic = clocks.monotonic();
  }

  /** Counts an activity now. */
  touch(): void {
    this.#wall = this.#clocks.wall();
    this.#monotonic = this.#clocks.monotonic();
  }

  elapsed(): number {
    return Math.max(this.#clocks.wall() - this.#wall, this.#clocks.monotonic() - this.#monotonic);
  }

  /** Runs one check; true when the interface must lock now. */
  check(forced: boolean, inputs: IdleInputs): boolean {
    if (inputs.locked) return false;
    if (inputs.busy || (!forced && inputs.typing)) {
      this.#deferred = true;
      this.touch();
      return false;
    }
    if (this.#deferred) {
      this.#deferred = false;
      if (!forced) this.touch();
    }
    return inputs.enabled && this.elapsed() >= inputs.minutes * 60_000;
  }
}
