// The messages between the page and the proof-of-work worker (pow-worker.ts), and the slice
// after which a search looks at the clock (the worker) or yields to the page (the fallback).

export const pow_slice_size = 8192;

export interface PowSearchRequest {
  /** The text before the candidate's digits: the payload and ":". */
  prefix: string;
  difficulty: number;
  /** How long the worker may search before it answers -1. */
  budget_ms: number;
}

export interface PowSearchAnswer {
  /** The first candidate that meets the difficulty, or -1 when the time ran out. */
  nonce: number;
}
