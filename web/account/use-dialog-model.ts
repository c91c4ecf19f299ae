import { useContext, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { AccountServiceContext, type AccountService } from "./account-service";

interface DialogModel<S> {
  subscribe(listener: () => void): () => void;
  snapshot(): S;
  start(): unknown;
  stop(): void;
}

/**
 * An account dialog's model, made once over the account service, started when the dialog mounts
 * and stopped when it goes away; `callback` reaches the model as its latest value, so a change
 * that outlives the dialog still reports through it.
 */
export function use_dialog_model<S, M extends DialogModel<S>>(
  create: (service: AccountService, callback: () => void) => M,
  callback: () => void,
): { model: M; state: S } {
  const service = useContext(AccountServiceContext);
  const latest = useRef(callback);
  latest.current = callback;
  const [model] = useState(() => create(service, () => latest.current()));
  useEffect(() => {
    void model.start();
    return model.stop;
  }, [model]);
  return { model, state: useSyncExternalStore(model.subscribe, model.snapshot) };
}
