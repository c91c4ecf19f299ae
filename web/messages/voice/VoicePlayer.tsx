// Plays a voice file: read on the first click (download and decryption happen in `readBlob`),
// one object URL for the player's lifetime, one piece of audio at a time (`claim_playback`).
import { useCallback, useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import { claim_playback } from "./playback";
import { VoiceBubble } from "./VoiceBubble";
import { FILE_EXPIRED, PLAYBACK_FAILED, player_failure_text, player_label, type PlayerState } from "./voice-rules";

export interface VoicePlayerHandle {
  play(): void;
  stop(): void;
}

export interface VoicePlayerProps {
  id: string;
  durationMs: number;
  readBlob: () => Promise<Blob>;
  /** 0–1 while the file downloads. */
  downloadProgress?: number | null;
  ref?: Ref<VoicePlayerHandle>;
}

export function VoicePlayer(props: VoicePlayerProps) {
  // A new id is a new player: its audio, URL and state start over.
  return <VoicePlayerFor key={props.id} {...props} />;
}

function VoicePlayerFor({ durationMs, readBlob, downloadProgress = null, ref }: VoicePlayerProps) {
  const audio = useRef<HTMLAudioElement>(null);
  const url = useRef<string | null>(null);
  const attempt = useRef(0);
  const release = useRef<(() => void) | null>(null);
  const phase = useRef<PlayerState>("idle");
  const alive = useRef(true);
  const read = useRef(readBlob);
  read.current = readBlob;
  const [state, set_state_now] = useState<PlayerState>("idle");
  const [message, set_message] = useState("");

  const set_state = useCallback((next: PlayerState, text = "") => {
    phase.current = next;
    if (!alive.current) return;
    set_state_now(next);
    set_message(text);
  }, []);

  const let_go = () => {
    release.current?.();
    release.current = null;
  };

  const stop = useCallback(() => {
    attempt.current += 1;
    audio.current?.pause();
    let_go();
    if (phase.current === "loading" || phase.current === "playing") set_state("idle");
  }, [set_state]);

  const fail = useCallback(
    (text: string) => {
      attempt.current += 1;
      const el = audio.current;
      if (url.current) URL.revokeObjectURL(url.current);
      url.current = null;
      if (el) {
        el.pause();
        el.removeAttribute("src");
        el.load();
      }
      let_go();
      set_state("error", text);
    },
    [set_state],
  );

  const play = useCallback(async () => {
    if (phase.current === "loading" || phase.current === "playing") {
      stop();
      return;
    }
    stop();
    const mine = attempt.current;
    release.current = claim_playback(stop);
    set_state("loading");
    const el = audio.current;
    if (!el) return;
    try {
      if (!url.current) {
        const blob = await read.current();
        if (mine !== attempt.current || !alive.current) return;
        url.current = URL.createObjectURL(blob);
        el.src = url.current;
      }
      await el.play();
      if (mine !== attempt.current) {
        el.pause();
        return;
      }
      set_state("playing");
    } catch (error) {
      const text = player_failure_text(error, false);
      // A superseded attempt stays quiet, except that an expired file is said even then.
      if ((mine !== attempt.current && text !== FILE_EXPIRED) || !alive.current) return;
      fail(text);
    }
  }, [stop, fail, set_state]);

  useImperativeHandle(ref, () => ({ play: () => void play(), stop }), [play, stop]);

  useEffect(() => {
    alive.current = true;
    const el = audio.current;
    return () => {
      alive.current = false;
      attempt.current += 1;
      release.current?.();
      release.current = null;
      if (el) {
        el.pause();
        el.removeAttribute("src");
        el.load();
      }
      if (url.current) URL.revokeObjectURL(url.current);
      url.current = null;
    };
  }, []);

  return (
    <>
      <VoiceBubble
        className="voice-player"
        durationMs={durationMs}
        state={state}
        label={player_label(state, durationMs, message)}
        icon={state === "loading" ? "spinner" : state === "error" ? "retry" : "signal"}
        progress={state === "loading" && downloadProgress !== null ? downloadProgress : null}
        pressed={state === "playing"}
        onClick={() => void play()}
      />
      <audio
        ref={audio}
        preload="none"
        hidden
        onEnded={() => {
          let_go();
          set_state("idle");
        }}
        onError={() => {
          if (phase.current === "playing" && url.current) fail(PLAYBACK_FAILED);
        }}
      />
    </>
  );
}
