// The catch-up task queue: limit, one task per key, reruns, the selected conversation first, dispose.
import { describe, expect, it } from "vitest";
import { KeyedTaskRunner, type TaskBody } from "./task-runner";

interface Gate {
  started: string[];
  open(name: string): void;
  fail(name: string, error: unknown): void;
  body(name: string): TaskBody;
}

/** Bodies that wait until the test opens them, recording the order they start in. */
function gates(): Gate {
  const started: string[] = [];
  const waits = new Map<string, { resolve: () => void; reject: (e: unknown) => void }[]>();
  return {
    started,
    open: (name) => waits.get(name)?.shift()?.resolve(),
    fail: (name, error) => waits.get(name)?.shift()?.reject(error),
    body: (name) => () =>
      new Promise<void>((resolve, reject) => {
        started.push(name);
        const list = waits.get(name) ?? [];
        list.push({ resolve, reject });
        waits.set(name, list);
      }),
  };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("KeyedTaskRunner", () => {
  it("runs at most three bodies, then the selected conversation's task before older ones", async () => {
    let selected = "";
    const runner = new KeyedTaskRunner(() => selected);
    const g = gates();
    for (const id of ["a", "b", "c", "d", "e"]) void runner.run("delete", id, g.body(id));
    await tick();
    expect(g.started).toEqual(["a", "b", "c"]);
    selected = "e";
    g.open("b");
    await tick();
    expect(g.started).toEqual(["a", "b", "c", "e"]);
    g.open("a");
    await tick();
    expect(g.started).toEqual(["a", "b", "c", "e", "d"]);
  });

  it("one key shares one promise; a rerun while running repeats the body once and swallows the first error", async () => {
    const runner = new KeyedTaskRunner(() => "");
    const g = gates();
    const first = runner.run("delete", "a", g.body("a"));
    const second = runner.run("delete", "a", g.body("other"));
    expect(second).toBe(first);
    await tick();
    // Asked twice more with the rerun flag: it still repeats only once.
    void runner.run("delete", "a", g.body("other"), true);
    void runner.run("delete", "a", g.body("other"), true);
    g.fail("a", new Error("first run"));
    await tick();
    expect(g.started).toEqual(["a", "a"]);
    g.open("a");
    await expect(first).resolves.toBeUndefined();
    expect(g.started).toEqual(["a", "a"]);
    // A different kind of the same conversation is its own task.
    const recall = runner.run("recall", "a", async () => {});
    expect(recall).not.toBe(first);
    await recall;
  });

  it("an error without a rerun rejects the task; the key is free again afterwards", async () => {
    const runner = new KeyedTaskRunner(() => "");
    await expect(runner.run("recall", "a", () => Promise.reject(new Error("broken")))).rejects.toThrow("broken");
    expect(runner.size).toBe(0);
    let ran = false;
    await runner.run("recall", "a", async () => void (ran = true));
    expect(ran).toBe(true);
  });

  it("dispose aborts the running bodies and resolves the waiting tasks unrun", async () => {
    const runner = new KeyedTaskRunner(() => "", 1);
    const signals: AbortSignal[] = [];
    const running = runner.run("delete", "a", (signal) => {
      signals.push(signal);
      return new Promise((_, reject) => signal.addEventListener("abort", () => reject(signal.reason)));
    });
    let waited = false;
    const waiting = runner.run("delete", "b", async () => void (waited = true));
    await tick();
    runner.dispose();
    await expect(waiting).resolves.toBeUndefined();
    expect(waited).toBe(false);
    expect(signals[0]!.aborted).toBe(true);
    await expect(running).rejects.toBeDefined();
    // Nothing runs after dispose.
    let late = false;
    await runner.run("delete", "c", async () => void (late = true));
    expect(late).toBe(false);
  });
});
