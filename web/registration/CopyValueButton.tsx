import { useEffect, useRef, useState } from "react";
import { Check, Copy } from "lucide-react";
import { copy_text } from "../files/copy-adapters";
import { Button } from "../ui";

export const copied_for_ms = 2_000;

export interface CopyValueButtonProps {
  value: string;
  /** What is copied ("号码", "账号"). */
  label: string;
  /** Called with null after a copy, or with the error text after a failure. */
  onResult: (error: string | null) => void;
  copy?: (text: string) => Promise<void>;
}

/** Copies a value through the shell's clipboard; a check mark and "已复制" for two seconds after. */
export function CopyValueButton({ value, label, onResult, copy = copy_text }: CopyValueButtonProps) {
  const [copied, set_copied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);
  const on_click = () => {
    copy(value).then(
      () => {
        set_copied(true);
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = setTimeout(() => set_copied(false), copied_for_ms);
        onResult(null);
      },
      () => {
        if (timer.current !== null) clearTimeout(timer.current);
        set_copied(false);
        onResult(`复制失败，请手动复制登录${label}。`);
      },
    );
  };
  return (
    <Button variant="secondary" className="copy-value-button" onClick={on_click}>
      {copied ? <Check size={16} aria-hidden="true" /> : <Copy size={16} aria-hidden="true" />}
      {copied ? "已复制" : `复制${label}`}
    </Button>
  );
}
