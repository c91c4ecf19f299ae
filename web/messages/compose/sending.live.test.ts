// Sending, recalling, deleting and forwarding against a private stand-in; other users act
// through the test client.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startStandin, type LoginReply, type Socket, type Standin } from "../../../tools/standin/client";
import { api_request } from "../../service/client/api";
import { set_service_base_url } from "../../service/client/config";
import { record_server_time, reset_server_clock } from "../../service/client/clock";
import { reset_session, set_session_access } from "../../service/client/session-state";
import { DraftStore } from "./draft-store";
import { MessageOperations, type OperationDeps } from "./message-operations";
import type { AttachmentDescriptor, MessageRecord } from "../model/records";
import { DELETE_FORBIDDEN, RECALL_EXPIRED } from "./send-rules";
import { inert_operation_deps } from "./test-operations";

let standin: Standin;
let me: LoginReply;
let peer: LoginReply;
let users: Record<string, string>;
let direct: string;
let group: string;

interface Live {
  ops: MessageOperations;
  drafts: DraftStore;
  known: Map<string, MessageRecord[]>;
}

function live(login: LoginReply, selected: string, over: Partial<OperationDeps> = {}): Live {
  set_session_access(login.accessToken, login.sessionId);
  const drafts = new DraftStore(login.user.id, null);
  const known = new Map<string, MessageRecord[]>();
  const ops = new MessageOperations(
    inert_operation_deps(known, drafts, {
      user: { id: login.user.id, deviceId: login.deviceId },
      request: (path, call) => api_request(path, { ...call, expectedSessionId: login.sessionId }),
      selected: () => selected,
      setInterval: () => 0,
      clearInterval: () => {},
      ...over,
    }),
  );
  return { ops, drafts, known };
}

const until = async (check: () => boolean, ms = 10_000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 20));
  }
};

const history = async (conversation: string) =>
  (await standin.api(me.accessToken, "GET", `/conversations/${conversation}/messages?beforeSeq=999999&limit=200`)).body.messages as MessageRecord[];

describe("sending against the stand-in", () => {
  beforeAll(async () => {
    standin = await startStandin();
    set_service_base_url(standin.url);
    const seeded = await standin.control.seed({
      users: [
        { accountNumber: "51001", displayName: "发送者", password: "pw-send-1" },
        { accountNumber: "51002", displayName: "对方", password: "pw-send-2" },
      ],
      contacts: [["51001", "51002"]],
      conversations: [
        { kind: "direct", members: ["51001", "51002"] },
        { kind: "group", name: "发送群", members: [{ account: "51002", role: "OWNER" }, "51001"], messages: [{ from: "51002", text: "群主的话" }] },
      ],
    });
    users = seeded.users;
    [direct, group] = seeded.conversations as [string, string];
    me = await standin.signIn("51001", "pw-send-1");
    peer = await standin.signIn("51002", "pw-send-2");
  }, 90_000);
  afterAll(async () => {
    await standin?.stop();
  });
  afterEach(async () => {
    reset_session();
    reset_server_clock();
    await standin.control.clearFailures();
    await standin.control.setClockOffset(0);
  });

  it("one client message id posted twice gives one message and one notice", async () => {
    const socket: Socket = await standin.socket(peer.accessToken);
    await socket.drain();
    const { ops, drafts, known } = live(me, direct);
    drafts.set_text(direct, "只发一次");
    await ops.send();
    await until(() => (known.get(direct) ?? []).length > 0);
    const cmid = known.get(direct)![0]!.clientMessageId;
    expect(cmid).toBe(ops.state.pending[0]!.clientMessageId);
    // The same id again, as a retry after a lost reply would post it.
    await api_request(`/conversations/${direct}/messages`, { method: "POST", body: { clientMessageId: cmid, text: "只发一次" } });
    expect((await history(direct)).filter((m) => m.clientMessageId === cmid)).toHaveLength(1);
    expect((await socket.next()).body.case).toBe("newMessage");
    expect(await socket.silent()).toBe(true);
    socket.close();
    ops.dispose();
  });

  it("commit, then drop the reply: one message, no pending row left, no further post", async () => {
    await standin.control.queueFailure({ path: `/conversations/${direct}/messages`, method: "POST", kind: "drop_reply" });
    await standin.control.resetCounters();
    const { ops, drafts, known } = live(me, direct);
    drafts.set_text(direct, "回复丢了");
    await ops.send();
    await until(() => ops.state.pending[0]?.sendState === "failed");
    // The notice copy of the accepted message arrives.
    const accepted = (await history(direct)).filter((m) => m.text === "回复丢了");
    expect(accepted).toHaveLength(1);
    known.set(direct, accepted);
    ops.retry_tick(true);
    await new Promise((r) => setTimeout(r, 1_100));
    ops.retry_tick(true);
    await new Promise((r) => setTimeout(r, 100));
    expect(ops.state.pending).toEqual([]);
    expect((await standin.control.counters(me.sessionId))[`POST /conversations/${direct}/messages`]).toBe(1);
    ops.dispose();
  });

  it("a recall after the service clock moved 121 s is refused with the 2-minute text", async () => {
    const { message } = await standin.control.send({ userId: users["51001"]!, conversationId: direct, text: "要撤回" });
    const { ops } = live(me, direct);
    await standin.control.setClockOffset(121_000);
    // The page's clock follows the service's time header.
    const reply = await fetch(`${standin.apiBase}/conversations?summary=1`, { headers: { Authorization: `Bearer ${me.accessToken}` } });
    record_server_time(reply.headers.get("X-Quorvin-Time"), performance.now());
    const held = (await history(direct)).find((m) => m.id === message.id)!;
    await expect(ops.recall(held)).rejects.toThrow(RECALL_EXPIRED);
    // Past the page's own check, the service refuses too.
    const forced = await api_request(`/conversations/${direct}/recall`, { method: "POST", body: { messageId: message.id } }).catch((e: Error) => e);
    expect((forced as { code?: string }).code).toBe("recall_window_expired");
    ops.dispose();
  });

  it("a plain member deleting another's message for everyone gets the forbidden text", async () => {
    const own_message = (await history(group)).find((m) => m.text === "群主的话")!;
    const { ops } = live(me, group);
    await expect(ops.delete_message(own_message, "EVERYONE")).rejects.toThrow(DELETE_FORBIDDEN);
    await ops.delete_message(own_message, "SELF");
    expect((await history(group)).some((m) => m.id === own_message.id)).toBe(false);
    ops.dispose();
  });

  it("a legacy file's forward migrates the key and posts once more", async () => {
    const legacy = await standin.control.createLegacyFile({ conversationId: direct });
    await standin.control.resetCounters();
    let migrated = 0;
    const { ops, known } = live(me, direct, {
      fileKey: async (file) => {
        migrated += 1;
        const key = Uint8Array.from(Buffer.from(legacy.fileKey, "base64url"));
        await api_request(`/files/${file.id}/key`, { method: "PUT", body: { fileKey: legacy.fileKey } });
        return key;
      },
    });
    const file = { id: legacy.id, mime: "application/octet-stream", imageWidth: 0, imageHeight: 0, imagePreview: "" } as AttachmentDescriptor;
    await ops.forward_selection(direct, "转发旧文件", "fw-legacy", [file]);
    expect(migrated).toBe(1);
    expect((await standin.control.counters(me.sessionId))[`POST /conversations/${direct}/messages`]).toBe(2);
    expect(known.get(direct)?.[0]?.files[0]?.id).toBe(legacy.id);
    ops.dispose();
  });

  it("the poll picks up a finished placeholder", async () => {
    const { message } = await standin.control.send({
      userId: users["51002"]!,
      conversationId: direct,
      text: null,
      files: [{ id: "", conversationId: direct, filename: "upload.bin", size: "10", mime: "application/octet-stream", chunkSize: 5242880, chunkCount: 0, blake3: "", noncePrefix: "", encryptionVersion: 1, voiceDurationMs: 0, imageWidth: 0, imageHeight: 0, imagePreview: "", keyEnvelopes: [] }],
    });
    const timers: (() => void)[] = [];
    const { ops, known } = live(me, direct, { setInterval: (run) => timers.push(run) });
    const placeholder = (await history(direct)).find((m) => m.id === message.id)!;
    known.set(direct, [placeholder]);
    ops.poll_attachment_updates(direct);
    await new Promise((r) => setTimeout(r, 300));
    expect(known.get(direct)![0]!.files[0]!.id).toBe("");
    const { fileId } = await standin.control.finishPlaceholder({ conversationId: direct, messageId: message.id });
    timers[0]!();
    await until(() => known.get(direct)!.some((m) => m.id === message.id && m.file?.id === fileId));
    ops.dispose();
  });
});
