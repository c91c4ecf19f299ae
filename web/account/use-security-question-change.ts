import { useContext, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { AccountServiceContext } from "./account-service";
import { SecurityQuestionChange, type SecurityQuestionState } from "./security-question-change";

export function use_security_question_change(on_changed: () => void): { model: SecurityQuestionChange; state: SecurityQuestionState } {
  const service = useContext(AccountServiceContext);
  const latest = useRef(on_changed);
  latest.current = on_changed;
  const [model] = useState(() => new SecurityQuestionChange({ request: service.request, changed: () => latest.current() }));
  useEffect(() => {
    model.start();
    return model.stop;
  }, [model]);
  return { model, state: useSyncExternalStore(model.subscribe, model.snapshot) };
}
