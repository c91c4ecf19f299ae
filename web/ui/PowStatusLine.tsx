import { RefreshCw, ShieldCheck, ShieldX } from "lucide-react";
import { IconButton } from "./Button";
import { class_names } from "./class-names";

export type PowLineState = "solving" | "ready" | "error";

export interface PowStatusLineProps {
  state: PowLineState;
  /** Solves again after a failure. */
  onRetry: () => void;
}

/** The proof-of-work status under a form that needs a proof (sign-in, password recovery). */
export function PowStatusLine({ state, onRetry }: PowStatusLineProps) {
  return (
    <div className={class_names("pow-line", state === "ready" && "ready")} role="status">
      {state === "ready" && (
        <>
          <ShieldCheck size={16} aria-hidden="true" />
          <span>已通过安全验证</span>
        </>
      )}
      {state === "error" && (
        <>
          <ShieldX size={16} aria-hidden="true" className="pow-failed-icon" />
          <span>安全验证失败</span>
          <IconButton label="重新验证" className="pow-retry" onClick={onRetry}>
            <RefreshCw size={14} aria-hidden="true" />
          </IconButton>
        </>
      )}
      {state === "solving" && (
        <>
          <span className="pow-spinner" aria-hidden="true" />
          <span>安全验证中，请稍候…</span>
        </>
      )}
    </div>
  );
}
