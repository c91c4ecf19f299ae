// The downloads suite, run in WebKit with the program's own commands against a private stand-in
// (?service=, signed in as ?account=/?password= at proof difficulty 0): a large seeded file
// downloaded into the shell's attachment cache (its bytes are checked from disk by the runner);
// a second file whose storage fails from chunk 24 keeps its progress record and checkpoints
// across a reload of the page, and the retry fetches only the chunks without a checkpoint.
// The cases before the reload hand their outcome to the ones after it in sessionStorage.
import { invoke } from "../../../../web/bridge/native-bridge";
import { set_service_base_url } from "../../../../web/service/client/config";
import { fresh_proof, sign_in } from "../../../../web/service/client/auth";
import { CHECKPOINT_DB } from "../../../../web/files/downloads/checkpoint-store";
import { download_attachment, type DownloadAccount } from "../../../../web/files/downloads/download-attachment";
import { find_download_session, type DownloadSessionRecord } from "../../../../web/files/downloads/session-records";
import { native_cached_file_exists } from "../../../../web/files/downloads/shell-adapters";
import { memory_file_cache } from "../../../../web/files/memory-file-cache";
import { CHUNK_SIZE, chunk_count } from "../../../../web/files/transfers/chunk-layout";
import { type Case, check, rejection } from "../../page-suite";

const query = new URLSearchParams(location.search);
const service = query.get("service") ?? "";
const big = { id: query.get("big") ?? "", size: Number(query.get("bigSize")) };
const resumed = { id: query.get("resumed") ?? "", size: Number(query.get("resumedSize")) };
const FAIL_FROM = 24;
const STATE_KEY = "downloads-suite";

interface Carried {
  passed: number;
  failures: string[];
  record: DownloadSessionRecord | null;
  checkpoints: number[];
}

function same(actual: unknown, expected: unknown, what: string): void {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

async function control(method: string, path: string, body?: unknown): Promise<unknown> {
  const response = await fetch(`${service}/__control${path}`, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`control ${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

/** The chunk indexes of `file_id` that have a checkpoint in IndexedDB. */
function checkpointed(file_id: string): Promise<number[]> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(CHECKPOINT_DB, 1);
    // Made as the downloads make it, should this run first.
    open.onupgradeneeded = () => open.result.createObjectStore("chunks", { keyPath: ["id", "index"] });
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const keys = db.transaction("chunks").objectStore("chunks").getAllKeys(IDBKeyRange.bound([file_id, 0], [file_id, Number.MAX_SAFE_INTEGER]));
      keys.onerror = () => reject(keys.error);
      keys.onsuccess = () => {
        db.close();
        resolve((keys.result as [string, number][]).map((key) => key[1]).sort((a, b) => a - b));
      };
    };
  });
}

async function signed_in(): Promise<DownloadAccount> {
  set_service_base_url(service);
  const session = await sign_in({
    account: query.get("account") ?? "",
    password: query.get("password") ?? "",
    deviceName: "downloads suite",
    platform: "WEB",
    proof: await fresh_proof(),
  });
  memory_file_cache.set_session({ sessionId: session.sessionId, userId: session.user.id });
  return { userId: session.user.id, sessionId: session.sessionId, deviceId: session.deviceId };
}

async function run_cases(cases: Case[], carried: Carried): Promise<void> {
  for (const [name, body] of cases) {
    try {
      await body();
      carried.passed++;
    } catch (error) {
      carried.failures.push(`${name}: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
}

async function before_reload(): Promise<void> {
  const account = await signed_in();
  const carried: Carried = { passed: 0, failures: [], record: null, checkpoints: [] };
  await run_cases(
    [
      [
        "a large seeded file lands in the shell's cache",
        async () => {
          const outcome = await download_attachment({ account, fileId: big.id, size: big.size });
          check(outcome.local, "the shell's cache holds the file");
          same(outcome.blob?.size, big.size, "the downloaded size");
          check(await native_cached_file_exists(account.userId, big.id), "the cached file is there");
          same(await checkpointed(big.id), [], "checkpoints left after the download");
          same(find_download_session(big.id, big.size), null, "the progress record after the download");
        },
      ],
      [
        `storage failing from chunk ${FAIL_FROM} ends the download with its progress kept`,
        async () => {
          await control("POST", "/storage/faults", { fileId: resumed.id, op: "get", fromChunk: FAIL_FROM, status: 500, count: -1 });
          await rejection(download_attachment({ account, fileId: resumed.id, size: resumed.size }));
          const record = find_download_session(resumed.id, resumed.size);
          check(record, "a progress record");
          const saved = await checkpointed(resumed.id);
          check(saved.length > 0, "some chunks were checkpointed");
          check(saved.every((i) => i < FAIL_FROM), `no checkpoint from chunk ${FAIL_FROM} on: ${saved}`);
          // The record counts the bytes taken in order; each of them has its checkpoint.
          check(record.transferred > 0 && record.transferred <= FAIL_FROM * CHUNK_SIZE, `transferred ${record.transferred}`);
          check(record.transferred % CHUNK_SIZE === 0, `whole chunks: ${record.transferred}`);
          for (let i = 0; i < record.transferred / CHUNK_SIZE; i++) check(saved.includes(i), `chunk ${i} taken in order has a checkpoint`);
          carried.record = record;
          carried.checkpoints = saved;
        },
      ],
    ],
    carried,
  );
  sessionStorage.setItem(STATE_KEY, JSON.stringify(carried));
  location.reload();
}

async function after_reload(carried: Carried): Promise<void> {
  sessionStorage.removeItem(STATE_KEY);
  const account = await signed_in();
  await run_cases(
    [
      [
        "after a reload the progress record and the checkpoints are still there",
        async () => {
          check(carried.record, "a record before the reload");
          same(find_download_session(resumed.id, resumed.size), carried.record, "the record after the reload");
          same(await checkpointed(resumed.id), carried.checkpoints, "the checkpoints after the reload");
        },
      ],
      [
        "the retry fetches only the chunks without a checkpoint",
        async () => {
          await control("DELETE", "/storage/faults");
          await control("DELETE", "/storage/stats");
          const outcome = await download_attachment({ account, fileId: resumed.id, size: resumed.size });
          check(outcome.local, "the shell's cache holds the file");
          const stats = (await control("GET", "/storage/stats")) as { requests: Record<string, number> };
          const gets = Array.from({ length: chunk_count(resumed.size) }, (_, i) => stats.requests[`GET ${resumed.id}/${i}`] ?? 0);
          same(gets, gets.map((_, i) => (carried.checkpoints.includes(i) ? 0 : 1)), "storage GETs per chunk");
          same(find_download_session(resumed.id, resumed.size), null, "the progress record after the retry");
          same(await checkpointed(resumed.id), [], "checkpoints left after the retry");
        },
      ],
    ],
    carried,
  );
  await invoke("suite_report", { passed: carried.passed, failures: carried.failures });
}

const state = sessionStorage.getItem(STATE_KEY);
(state ? after_reload(JSON.parse(state) as Carried) : before_reload()).catch((error) =>
  invoke("suite_report", { passed: 0, failures: [`suite crashed: ${String(error)}`] }),
);
