// A test scene: the page's sound player installed for one user, and a button to click for the
// gesture that unlocks audio. The browser tests play through `window.__quorvin_sounds`. Never shipped.
import { useEffect } from "react";
import { install_sounds, load_sound, play_sound, type SoundKind } from "../sounds/sounds";

declare global {
  interface Window {
    __quorvin_sounds?: {
      play: (kind: SoundKind, key?: string) => Promise<string>;
      load: (kind: SoundKind) => Promise<number | null>;
    };
  }
}

export function SoundScene() {
  useEffect(() => {
    const uninstall = install_sounds("gallery-user");
    window.__quorvin_sounds = {
      play: (kind, key) => play_sound(kind, key),
      load: async (kind) => (await load_sound(kind))?.duration ?? null,
    };
    return uninstall;
  }, []);
  return (
    <main className="gallery" data-testid="gallery">
      <button type="button" data-testid="sound-gesture">
        开启声音
      </button>
    </main>
  );
}
