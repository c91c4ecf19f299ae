// Page windows, history search and presence against a private stand-in.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStandin, type LoginReply, type Standin } from "../../../tools/standin/client";
import { api_request } from "../../service/client/api";
import { set_service_base_url } from "../../service/client/config";
import type { Envelope } from "../../service/gen/quorvin/v1/envelope_pb";
import { notice_from_envelope } from "../../service/realtime/realtime-notices";
import { set_session_access } from "../../service/client/session-state";
import { ChatCore } from "../core/chat-core";
import { ConversationPages } from "./conversation-pages";
import { HistorySearch } from "./history-search";
import type { ConversationRecord, MessageRecord } from "../model/records";

let standin: Standin;
let me: LoginReply;
let users: Record<string, string>;
let ids: { long: string; unread: string; peer: string; many: string[] };

const HITS_EVERY = 7;

function pages_for(login: LoginReply, list: () => ConversationRecord[], asked: string[] = []) {
  return new ConversationPages({
    userId: login.user.id,
    get: (path, signal) => {
      asked.push(path);
      return api_request(path, { signal, expectedSessionId: login.sessionId });
    },
    conversation: (id) => list().find((c) => c.id === id),
    selected: () => "",
    anchors: new Map(),
    store: () => {},
    reloadList: () => {},
    isGone: () => false,
    mergeLive: () => {},
    budget: 1_200,
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  });
}

async function listed(login: LoginReply): Promise<ConversationRecord[]> {
  const reply = (await api_request("/conversations?summary=1", { expectedSessionId: login.sessionId })) as { conversations: ConversationRecord[] };
  return reply.conversations;
}

describe("pages, search and presence against the stand-in", () => {
  beforeAll(async () => {
    standin = await startStandin();
    set_service_base_url(standin.url);
    const many = Array.from({ length: 200 }, (_, i) => ({
      kind: "direct" as const,
      members: ["60001", `6${String(1000 + i)}`],
      messages: Array.from({ length: 3 }, (_, k) => ({ from: `6${String(1000 + i)}`, text: (i * 3 + k) % HITS_EVERY === 0 ? `needle ${i}-${k}` : `hay ${i}-${k}` })),
    }));
    const seeded = await standin.control.seed({
      users: [
        { accountNumber: "60001", displayName: "读者", password: "pw-pages-1" },
        { accountNumber: "60002", displayName: "对方", password: "pw-pages-2" },
        ...Array.from({ length: 200 }, (_, i) => ({ accountNumber: `6${String(1000 + i)}`, displayName: `人${i}`, password: `pw-many-${i}` })),
      ],
      contacts: [["60001", "60002"]],
      conversations: [
        { kind: "direct", members: [{ account: "60001", lastReadSeq: "1000" }, "60002"], generate: { count: 1_000, from: ["60002", "60001"] } },
        {
          kind: "direct",
          members: [{ account: "60001", lastReadSeq: "80" }, "60002"],
          messages: Array.from({ length: 200 }, (_, i) => ({ from: i + 1 <= 140 && i + 1 > 80 ? "60001" : "60002", text: `m${i + 1}` })),
        },
        ...many,
      ],
    });
    users = seeded.users;
    ids = { long: seeded.conversations[0]!, unread: seeded.conversations[1]!, peer: "", many: seeded.conversations.slice(2) };
    me = await standin.signIn("60001", "pw-pages-1");
    set_session_access(me.accessToken, me.sessionId);
  }, 120_000);
  afterAll(async () => {
    await standin?.stop();
  });

  it("walking older pages from the newest of 1,000 messages reaches seq 1, every message once, in order", async () => {
    const list = await listed(me);
    const pages = pages_for(me, () => list);
    expect(await pages.load_page(ids.long, "initial")).toBe(true);
    const seen: MessageRecord[] = [...pages.state(ids.long).items];
    while (pages.state(ids.long).hasOlder) {
      const before = pages.state(ids.long).items[0]!.seq;
      await pages.load_page(ids.long, "older");
      const items = pages.state(ids.long).items;
      seen.unshift(...items.filter((m) => Number(m.seq) < Number(before)));
    }
    expect(seen.map((m) => Number(m.seq))).toEqual(Array.from({ length: 1_000 }, (_, i) => i + 1));
    expect(pages.state(ids.long).items.length).toBe(300);
  }, 60_000);

  it("the 120-unread plan asks for the expected cursors", async () => {
    const session = await standin.signIn("60001", "pw-pages-1");
    set_session_access(session.accessToken, session.sessionId);
    const list = await listed(session);
    const asked: string[] = [];
    const pages = pages_for(session, () => list, asked);
    await pages.load_page(ids.unread, "initial");
    expect(asked.map((p) => p.split("?")[1])).toEqual(["afterSeq=80&limit=50", "afterSeq=130&limit=50", "beforeSeq=131&limit=50"]);
    expect((await standin.control.counters(session.sessionId))[`GET /conversations/${ids.unread}/messages`]).toBe(3);
    const items = pages.state(ids.unread).items;
    expect([items[0]!.seq, items[items.length - 1]!.seq]).toEqual(["81", "180"]);
    set_session_access(me.accessToken, me.sessionId);
  });

  it("a search over 200 conversations finds exactly the seeded hits", async () => {
    const list = (await listed(me)).filter((c) => ids.many.includes(c.id));
    expect(list.length).toBe(200);
    const search = new HistorySearch({
      post: (path, body, signal) => api_request(path, { method: "POST", body, signal, expectedSessionId: me.sessionId }),
      conversations: () => list,
      updateLive: () => {},
      setTimeout: (callback, ms) => setTimeout(callback, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    });
    const done = new Promise<void>((resolve) => search.subscribe(() => (search.status === "complete" || search.status === "error") && resolve()));
    search.set_query("NEEDLE");
    await done;
    expect(search.status).toBe("complete");
    const found = [...search.hits.values()].flat().map((m) => m.text).sort();
    const expected: string[] = [];
    for (let i = 0; i < 200; i++) for (let k = 0; k < 3; k++) if ((i * 3 + k) % HITS_EVERY === 0) expected.push(`needle ${i}-${k}`);
    expect(found).toEqual(expected.sort());
  }, 60_000);

  it("B's first socket shows B online in A's list without a new snapshot request", async () => {
    const a = await standin.signIn("60001", "pw-pages-1");
    set_session_access(a.accessToken, a.sessionId);
    const core = new ChatCore({
      session: { user: a.user, deviceId: a.deviceId, sessionId: a.sessionId },
      get: (path, signal) => api_request(path, { signal, expectedSessionId: a.sessionId }),
      realtime: () => ({ start: () => {}, stop: () => {} }),
      keyPass: () => Promise.resolve(),
      isLocked: () => false,
      log: () => {},
    });
    await core.reload();
    const peer = () => core.get_snapshot().conversations.find((c) => c.id === ids.long)!.otherUser!;
    expect(peer().online).toBe(false);
    const snapshots = (await standin.control.counters(a.sessionId))["GET /conversations"];
    const wa = await standin.socket(a.accessToken);
    await wa.drain();
    const b = await standin.signIn("60002", "pw-pages-2");
    const wb = await standin.socket(b.accessToken);
    const frame = await wa.next();
    const notice = notice_from_envelope(frame as unknown as Envelope);
    expect(notice).toMatchObject({ type: "presenceChanged", userId: users["60002"], online: true });
    core.handle_realtime_notice(notice!);
    expect(peer().online).toBe(true);
    expect((await standin.control.counters(a.sessionId))["GET /conversations"]).toBe(snapshots);
    [wa, wb].forEach((w) => w.close());
    core.dispose();
  });
});
