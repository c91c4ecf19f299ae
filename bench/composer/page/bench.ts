// A keystroke in the composer holding 16,000 characters (a character inserted at the caret as
// typing inserts it), timed from the insertion to the next frame (and the work before it: render,
// the height check and layout), and the mention filter over a 5,000-member roster. In the program's WebKit the figures go to `bench_report`;
// in a plain browser to `window.benchResult`.
import "../../../web/shell/styles/index.css";
import { mention_candidates, type MentionMember } from "../../../web/messages/compose/composer-rules";
import { DraftStore } from "../../../web/messages/compose/draft-store";
import { mount_composer } from "../../../web/messages/test-pages/mount-composer";
import { report_bench } from "../../page-report";

const KEYSTROKES = 40;
const FILTERS = 50;
const MEMBERS = 5_000;

const drafts = new DraftStore("u1", null);
drafts.set_text("c1", "这是一段很长的草稿。".repeat(1_600));
const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const median = (times: number[]) => [...times].sort((a, b) => a - b)[times.length >> 1]!;

async function keystrokes(): Promise<{ frame: number; work: number }> {
  mount_composer(document.getElementById("root")!, drafts, { conversationId: "c1", isGroup: true, shell: false });
  for (let i = 0; i < 5; i++) await frame();
  const field = document.querySelector("textarea[data-conversation]") as HTMLTextAreaElement;
  field.focus();
  field.setSelectionRange(field.value.length, field.value.length);
  const to_frame: number[] = [];
  const work: number[] = [];
  for (let i = 0; i < KEYSTROKES; i++) {
    await frame();
    const start = performance.now();
    // As typing does: one character at the caret, with its input event.
    document.execCommand("insertText", false, i % 2 ? "字" : "a");
    await Promise.resolve();
    void field.offsetHeight;
    work.push(performance.now() - start);
    await frame();
    to_frame.push(performance.now() - start);
  }
  if (drafts.get("c1").text.length < 16_000) throw new Error("the field did not take the keystrokes");
  return { frame: median(to_frame), work: median(work) };
}

function filters(): number {
  const roster: MentionMember[] = Array.from({ length: MEMBERS }, (_, i) => ({
    id: `u${i}`,
    displayName: `成员${i} Member${i}`,
    ...(i % 3 === 0 ? { accountNumber: String(100000 + i) } : {}),
    username: `user_${i}`,
  }));
  const queries = ["成员42", "member4", "1004", "zzz", "User_49"];
  const times: number[] = [];
  for (let i = 0; i < FILTERS; i++) {
    const start = performance.now();
    mention_candidates(roster, queries[i % queries.length]!, "u0");
    times.push(performance.now() - start);
  }
  return median(times);
}

async function measure(): Promise<string> {
  const { frame, work } = await keystrokes();
  const filter = filters();
  return [
    `keystroke with 16,000 characters in the field: median ${frame.toFixed(1)} ms to the next frame (work before it ${work.toFixed(1)} ms) of ${KEYSTROKES}; target ≤ 16 ms`,
    `mention filter over ${MEMBERS.toLocaleString("en")} members: median ${filter.toFixed(2)} ms of ${FILTERS}; target ≤ 4 ms`,
  ].join("\n");
}

report_bench(measure());
