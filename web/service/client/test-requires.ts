// What a test suite needs from the machine (a browser, the stand-in service's sources): present,
// or a skip that says what is missing. Under CI (CI=true) a missing one fails the run instead.
import { existsSync } from "node:fs";

/** True when `file` exists; otherwise prints why the suite skips, or throws under CI. */
export function requires_file(what: string, file: string): boolean {
  if (existsSync(file)) return true;
  const missing = `${what} is missing (${file})`;
  if (process.env.CI === "true") throw new Error(`${missing}: required under CI`);
  console.warn(`skipping: ${missing}`);
  return false;
}
