// Init script of the settings page: the fake shell as window "main"; ?fail=<command> makes that
// command fail. Local-storage writes of keys starting with ?fail-writes= throw while
// `window.__failWrites` is true (at first).
import { install_fake_shell, type FakeShell } from "../../../bridge/native-bridge.fake";

const query = new URLSearchParams(location.search);
const shell = install_fake_shell();
const failing = query.get("fail");
if (failing) shell.handle(failing, () => Promise.reject("命令失败"));
(window as unknown as { __shell: FakeShell }).__shell = shell;

const prefix = query.get("fail-writes");
if (prefix) {
  const state = window as unknown as { __failWrites: boolean };
  state.__failWrites = true;
  const original = Storage.prototype.setItem;
  Storage.prototype.setItem = function (this: Storage, key: string, value: string) {
    if (state.__failWrites && this === localStorage && key.startsWith(prefix)) throw new DOMException("存储已满", "QuotaExceededError");
    original.call(this, key, value);
  };
}
