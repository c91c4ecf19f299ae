import { useContext, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { AccountServiceContext } from "./account-service";
import { change_password, PasswordChange, type PasswordChangeState } from "./password-change";

/** The dialog's model; a change that outlives the dialog still reports through the latest `on_changed`. */
export function use_password_change(on_changed: () => void): { model: PasswordChange; state: PasswordChangeState } {
  const service = useContext(AccountServiceContext);
  const latest = useRef(on_changed);
  latest.current = on_changed;
  const [model] = useState(
    () =>
      new PasswordChange({
        change: (old_password, new_password) => change_password(service.request, old_password, new_password),
        changed: () => latest.current(),
      }),
  );
  useEffect(() => {
    model.start();
    return model.stop;
  }, [model]);
  return { model, state: useSyncExternalStore(model.subscribe, model.snapshot) };
}
