// The composer in the program's WebKit: the field has the focus, the test presses Ctrl+V on the
// window through the X server, and the text the test put on the X clipboard must arrive in the
// draft through the shell's real `clipboard_text`.
import "../../../../web/shell/styles/index.css";
import { DraftStore } from "../../../../web/messages/compose/draft-store";
import { mount_composer } from "../../../../web/messages/test-pages/mount-composer";
import { check, run_suite } from "../../page-suite";

const EXPECTED = "剪贴板里的文字 😀 ok";
const drafts = new DraftStore("u1", null);
mount_composer(document.getElementById("root")!, drafts, { conversationId: "c1" });

// Once the text arrived the field gives up the focus, so a later press pastes nothing more.
const stop = drafts.subscribe(() => {
  if (drafts.get("c1").text === "") return;
  stop();
  document.querySelector<HTMLTextAreaElement>("textarea[data-conversation]")?.blur();
});

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

run_suite([
  [
    "Ctrl+V pastes the X clipboard's text through clipboard_text",
    async () => {
      const end = Date.now() + 60_000;
      // The test presses the keys until the text arrives; the field keeps the focus till then.
      while (Date.now() < end && drafts.get("c1").text === "") {
        document.querySelector<HTMLTextAreaElement>("textarea[data-conversation]")?.focus();
        await sleep(100);
      }
      const text = drafts.get("c1").text;
      check(text === EXPECTED, `the draft holds ${JSON.stringify(text)}`);
      const field = document.querySelector<HTMLTextAreaElement>("textarea[data-conversation]")!;
      check(field.value === EXPECTED, `the field shows ${JSON.stringify(field.value)}`);
    },
  ],
]);
