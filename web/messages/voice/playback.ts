// One piece of audio at a time in the whole interface: players and the recorder claim playback,
// which stops whatever played before.

let current: (() => void) | null = null;

/** Stops the audio playing now and registers `stop`; the release forgets it only while it is still the current one. */
export function claim_playback(stop: () => void): () => void {
  const previous = current;
  current = null;
  previous?.();
  current = stop;
  return () => {
    if (current === stop) current = null;
  };
}

/** Stops and forgets the audio playing now. */
export function stop_playback(): void {
  const previous = current;
  current = null;
  previous?.();
}
