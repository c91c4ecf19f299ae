// Window "replaced": its first document starts a call that waits on gate 101 and is replaced
// (reloaded) while the call is in flight. The second document waits on gate 102 with its own
// first call, opens gate 101, and notes whether the first document's reply reached it: it must
// not, and its own call must resolve with its own answer.
import { invoke } from "../../../../web/bridge/native-bridge";

const step = "bridge-replaced-step";

async function note(text: string): Promise<void> {
  await invoke("bridge_note", { note: text });
}

function sleep(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

async function first(): Promise<void> {
  sessionStorage.setItem(step, "second");
  const send = globalThis.__quorvin_invoke;
  if (typeof send !== "function") {
    await note("replaced: the extension's invoke is missing");
    return;
  }
  // The page's first call, so that a second document numbering its calls afresh would reuse its id.
  send("bridge_wait", "application/json", [], JSON.stringify({ gate: 101 }), () => {});
  // Messages are answered in order: once this one is, the wait above has arrived.
  await invoke("bridge_notes");
  location.reload();
}

async function second(): Promise<void> {
  sessionStorage.removeItem(step);
  let own: unknown = "pending";
  const waiting = invoke<number>("bridge_wait", { gate: 102 }).then(
    (value) => void (own = value),
    (error) => void (own = `rejected ${String(error)}`));
  await invoke("bridge_open", { gate: 101 });
  // The first document's reply comes back well within this.
  await sleep(300);
  for (let i = 0; i < 5; i++) await invoke("bridge_notes");
  const early = own;
  await invoke("bridge_open", { gate: 102 });
  await waiting;
  await note(early === "pending" && own === 102 ? "replaced: ok" : `replaced: early ${String(early)}, own ${String(own)}`);
}

(sessionStorage.getItem(step) === "second" ? second() : first())
  .catch((error) => void note(`replaced: failed ${String(error)}`));
