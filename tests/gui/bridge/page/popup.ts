// Window "message-notifications": it lacks the main window's grants. It notes what it sees
// through `bridge_note`, its one granted test command, for the main window's suite to check.
import { invoke, listen } from "../../../../web/bridge/native-bridge";

// One note after the other, so the notes keep the order of what the pop-up saw.
let noted = Promise.resolve();
function note(text: string): Promise<void> {
  noted = noted.then(() => invoke("bridge_note", { note: text })).then(() => {}, () => {});
  return noted;
}

async function refusal(command: string): Promise<string> {
  try {
    await invoke(command, {});
    return "resolved";
  } catch (error) {
    return typeof error === "string" ? error : `non-string ${String(error)}`;
  }
}

async function main(): Promise<void> {
  for (const event of ["bridge-all", "bridge-one", "bridge-mark"]) {
    await listen<{ text: string }>(event, ({ payload }) => void note(`event ${event} ${payload.text}`));
  }
  await note(`refusal ${await refusal("bridge_echo")}`);
  await note(`refusal ${await refusal("get_device_name")}`);
  await note(`refusal ${await refusal("window.minimize")}`);
  await note("ready");
}

main().catch((error) => void note(`popup failed: ${String(error)}`));
