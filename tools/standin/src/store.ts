// A store seeded from a fixture file (the demo's and the tests' start).
import { readFileSync } from "node:fs";
import path from "node:path";
import { Store } from "./model.ts";
import { applySeed, type SeedSpec } from "./seed.ts";

/** Seeds a store from a fixture file; throws with a readable message naming the bad member. */
export function loadFixture(file: string, nowIso = new Date().toISOString()): Store {
  let spec: SeedSpec;
  try {
    spec = JSON.parse(readFileSync(file, "utf8")) as SeedSpec;
  } catch (e) {
    throw new Error(`${file}: ${e instanceof Error ? e.message : String(e)}`);
  }
  const store = new Store();
  if (spec === null || typeof spec !== "object" || !Array.isArray(spec.users)) throw new Error(`${file}: "users" must be a list`);
  applySeed(store, spec, { label: file, now: nowIso, readAvatar: (rel) => readFileSync(path.resolve(path.dirname(file), rel)) });
  Object.assign(store.registration, spec.registration ?? {});
  return store;
}
