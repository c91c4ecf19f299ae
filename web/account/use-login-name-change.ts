import { useContext, useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { AuthUser } from "../service/client/auth";
import { contains_forbidden_term } from "../messages/names/name-rules";
import { AccountServiceContext } from "./account-service";
import { LoginNameChange, type LoginNameState } from "./login-name-change";

/** The dialog's model: fetches the record at opening, ticks the clock, stops when it goes away. */
export function use_login_name_change(
  session: { sessionId: string; user: AuthUser },
  on_close: () => void,
): { model: LoginNameChange; state: LoginNameState } {
  const service = useContext(AccountServiceContext);
  const latest = useRef(on_close);
  latest.current = on_close;
  const [model] = useState(
    () => new LoginNameChange(session, { ...service, contains_forbidden_term, close: () => latest.current() }),
  );
  useEffect(() => {
    void model.start();
    return model.stop;
  }, [model]);
  return { model, state: useSyncExternalStore(model.subscribe, model.snapshot) };
}
