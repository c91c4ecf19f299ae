// A roster of 5,000 members: the order and the search a keystroke in the directory's search field
// runs (each keystroke here sorts the whole roster again as well, the worst case: a roster refetch
// arriving with the keystroke), and opening the directory, from the raw roster to the first
// painted row (sorted, rendered, laid out and painted). For reference, a keystroke in the open
// directory to the frame after it. In the program's WebKit the figures go to `bench_report`; in a
// plain browser to `window.benchResult`.
import "../../../web/shell/styles/index.css";
import { group_rights } from "../../../web/messages/groups/group-permissions";
import { filter_group_members, sort_group_members, type ShownMember } from "../../../web/messages/groups/member-order";
import { mount_member_directory } from "../../../web/messages/groups/test-pages/mount-directory";
import type { RosterMember } from "../../../web/messages/view/view-names";
import { report_bench } from "../../page-report";

const MEMBERS = 5_000;
const KEYSTROKES = 40;
/** Each keystroke's work is timed over this many runs (the page clock may tick in whole milliseconds). */
const BATCH = 10;
const OPENS = 15;
const TYPED = ["王", "王晓", "王晓雨", "1", "10", "104", "1042", "u", "us", "user_4", "user_42", "zz"];

const SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗";
const GIVEN = "晓雨宁屿晨浩然子涵欣怡俊杰梓轩一诺嘉懿思远明哲佳琪";

function roster(): { members: RosterMember[]; remarks: Map<string, string> } {
  // Account numbers in a scrambled order, so the sort has work to do.
  const numbers = Array.from({ length: MEMBERS }, (_, i) => String(10_000 + ((i * 7_919) % MEMBERS) * 13));
  const members = numbers.map((accountNumber, i): RosterMember => {
    const name = `${SURNAMES[i % SURNAMES.length]}${GIVEN[(i * 7) % GIVEN.length]}${GIVEN[(i * 13) % GIVEN.length]}`;
    return {
      id: `00000000-0000-4000-8000-${i.toString(16).padStart(12, "0")}`,
      displayName: name,
      personalDisplayName: name,
      ...(i % 9 === 0 ? { groupNickname: `群友${i}` } : {}),
      accountNumber,
      username: `user_${i}`,
      avatarId: (i % 31) + 1,
      online: i % 7 === 0,
      role: i === 0 ? "OWNER" : i % 500 === 1 ? "ADMIN" : "MEMBER",
    };
  });
  const remarks = new Map<string, string>();
  for (let i = 3; i < MEMBERS; i += 25) remarks.set(members[i]!.id, `备注${i}`);
  return { members, remarks };
}

const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
/** The moment after the next frame has been painted: a task posted from its animation frame. */
const after_paint = () =>
  new Promise<number>((resolve) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(0);
    }),
  );
const median = (times: number[]) => {
  const sorted = [...times].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
};
const batch = (work: () => void) => {
  const start = performance.now();
  for (let i = 0; i < BATCH; i++) work();
  return (performance.now() - start) / BATCH;
};

function keystrokes(members: RosterMember[], remarks: Map<string, string>) {
  const both: number[] = [];
  const sorts: number[] = [];
  const filters: number[] = [];
  const sorted = sort_group_members(members, remarks);
  for (let i = 0; i < KEYSTROKES; i++) {
    const query = TYPED[i % TYPED.length]!;
    both.push(batch(() => void filter_group_members(sort_group_members(members, remarks), query)));
    sorts.push(batch(() => void sort_group_members(members, remarks)));
    filters.push(batch(() => void filter_group_members(sorted, query)));
  }
  const found = (query: string) => filter_group_members(sorted, query).length;
  if (sorted[0]!.role !== "OWNER" || found("zz") !== 0 || found("user_42") !== 111) throw new Error("the roster's order or the search is off");
  return { both: median(both), sort: median(sorts), filter: median(filters) };
}

const viewer = { viewerRole: "OWNER", settings: { memberContactRestricted: false } };
const rights_of = (m: ShownMember) => group_rights({ ...viewer, targetRole: m.role, self: m.role === "OWNER" });
const nothing = () => {};

function mount(root: HTMLElement, members: readonly ShownMember[]) {
  return mount_member_directory(root, {
    members,
    selfUserId: members[0]!.id,
    rightsOf: rights_of,
    actionsEnabled: true,
    onBack: nothing,
    onChoose: nothing,
    onAction: nothing,
  });
}

async function opens(root: HTMLElement, members: RosterMember[], remarks: Map<string, string>) {
  const times: number[] = [];
  let rows = 0;
  for (let i = 0; i < OPENS; i++) {
    await frame();
    await frame();
    const start = performance.now();
    const unmount = mount(root, sort_group_members(members, remarks));
    while (!root.querySelector(".group-directory-row")) await frame();
    times.push((await after_paint()) - start);
    rows = root.querySelectorAll(".group-directory-row").length;
    unmount();
  }
  return { first: times[0]!, median: median(times), rows };
}

/** Keystrokes typed into the open directory's search field, each to the painted frame after it. */
async function typed(root: HTMLElement, members: RosterMember[], remarks: Map<string, string>) {
  const unmount = mount(root, sort_group_members(members, remarks));
  while (!root.querySelector(".group-directory-row")) await frame();
  const field = root.querySelector<HTMLInputElement>("input")!;
  const set_value = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  const times: number[] = [];
  for (let i = 0; i < KEYSTROKES; i++) {
    await frame();
    const start = performance.now();
    set_value.call(field, TYPED[i % TYPED.length]!);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    times.push((await after_paint()) - start);
  }
  unmount();
  return median(times);
}

const verdict = (value: number, target: number) => (value <= target ? "met" : "missed");

async function measure(): Promise<string> {
  const { members, remarks } = roster();
  const root = document.getElementById("root")!;
  const keys = keystrokes(members, remarks);
  const open = await opens(root, members, remarks);
  const typing = await typed(root, members, remarks);
  return [
    `sort and search of ${MEMBERS.toLocaleString("en")} members per keystroke: median ${keys.both.toFixed(2)} ms of ${KEYSTROKES} (target ≤ 5 ms, ${verdict(keys.both, 5)}); the sort alone ${keys.sort.toFixed(2)} ms, the search alone ${keys.filter.toFixed(2)} ms`,
    `opening the directory of ${MEMBERS.toLocaleString("en")} to the first painted row: median ${open.median.toFixed(1)} ms of ${OPENS} (target ≤ 250 ms, ${verdict(open.median, 250)}); the first ${open.first.toFixed(1)} ms; ${open.rows} rows drawn`,
    `for reference, a keystroke in the open directory to the painted frame after it: median ${typing.toFixed(1)} ms of ${KEYSTROKES}`,
  ].join("\n");
}

report_bench(measure());
