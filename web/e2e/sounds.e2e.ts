import { describe, expect, it } from "vitest";
import { browser_session } from "./session";

const session = browser_session();
const KINDS = ["发送消息", "收到消息", "通知", "删除消息"] as const;

describe("sounds in Chromium", () => {
  it("nothing plays before a click; after one, the four sounds decode and play to the end", async () => {
    const { page } = await session.open({ query: "scene=sounds" });
    const play_all = (round: string) =>
      page.evaluate(async ({ kinds, round }) => {
        const outcomes: string[] = [];
        for (const [i, kind] of kinds.entries()) outcomes.push(await window.__quorvin_sounds!.play(kind, kind === "删除消息" ? undefined : `${round}:${i}`));
        return outcomes;
      }, { kinds: [...KINDS], round });

    expect(await play_all("before")).toEqual(["skipped", "skipped", "skipped", "skipped"]);
    await page.getByTestId("sound-gesture").click();
    const durations = await page.evaluate(async (kinds) => Promise.all(kinds.map((kind) => window.__quorvin_sounds!.load(kind))), [...KINDS]);
    for (const duration of durations) {
      expect(duration).toBeGreaterThan(0.2);
      expect(duration).toBeLessThan(2);
    }
    expect(await play_all("after")).toEqual(["ended", "ended", "ended", "ended"]);
    // A key plays once per page.
    expect(await page.evaluate(() => window.__quorvin_sounds!.play("收到消息", "after:1"))).toBe("skipped");
  });
});
