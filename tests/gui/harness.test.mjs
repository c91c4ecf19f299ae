// The GUI harness's own rules: cleanup() runs every step even when one fails, and then fails with
// what broke, so a test whose teardown broke does not pass.

import { test } from "node:test";
import assert from "node:assert/strict";
import { cleanup, onCleanup } from "./harness.mjs";

test("cleanup runs every step, the last registered first, then fails with each failure", async () => {
  const ran = [];
  onCleanup(async () => ran.push("first"));
  onCleanup(async () => {
    ran.push("second");
    throw new Error("the driver would not stop");
  });
  onCleanup(async () => ran.push("third"));
  await assert.rejects(cleanup(), /the driver would not stop/);
  assert.deepEqual(ran, ["third", "second", "first"]);

  onCleanup(() => Promise.reject(new Error("one")));
  onCleanup(() => Promise.reject(new Error("two")));
  await assert.rejects(cleanup(), (error) => error instanceof AggregateError && error.errors.map((e) => e.message).join() === "two,one");
  // Nothing is left to run again.
  await cleanup();
});
