import type { ReactNode } from "react";
import { useId, useMemo } from "react";
import { class_names } from "./class-names";
import { FieldContext } from "./contexts";

export type FieldProps = {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  /** The input's id; generated when absent. */
  id?: string;
  className?: string;
  children: ReactNode;
};

/** A labelled input with a hint, or its error in place of the hint. */
export function Field({ label, hint, error, id, className, children }: FieldProps) {
  const generated = useId();
  const input_id = id ?? `field-${generated.replace(/:/g, "")}`;
  const has_error = error !== undefined && error !== null && error !== false && error !== "";
  const help = has_error ? error : hint;
  const has_help = help !== undefined && help !== null && help !== false && help !== "";
  const help_id = `${input_id}-help`;
  const binding = useMemo(
    () => ({ id: input_id, descriptionId: has_help ? help_id : undefined, invalid: has_error }),
    [input_id, help_id, has_help, has_error],
  );
  return (
    <div className={class_names("ui-field", className)}>
      <label className="ui-field-label" htmlFor={input_id}>
        {label}
      </label>
      <FieldContext.Provider value={binding}>{children}</FieldContext.Provider>
      {has_help && (
        <small id={help_id} className={has_error ? "ui-error" : "ui-field-hint"} role={has_error ? "alert" : undefined}>
          {help}
        </small>
      )}
    </div>
  );
}
