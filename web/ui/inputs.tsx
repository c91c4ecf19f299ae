import type { HTMLAttributes, InputHTMLAttributes, Ref, SelectHTMLAttributes, TextareaHTMLAttributes } from "react";
import { useContext } from "react";
import { Search, X } from "lucide-react";
import { IconButton } from "./Button";
import { class_names } from "./class-names";
import { FieldContext, useBusy } from "./contexts";

type FieldAttributes = {
  id?: string;
  "aria-describedby"?: string;
  "aria-invalid"?: InputHTMLAttributes<HTMLInputElement>["aria-invalid"];
  disabled?: boolean;
};

/** Id, description and validity from the surrounding field unless the caller gives them. */
function useFieldBinding(props: FieldAttributes): FieldAttributes {
  const field = useContext(FieldContext);
  const busy = useBusy();
  return {
    id: props.id ?? field?.id,
    "aria-describedby": props["aria-describedby"] ?? field?.descriptionId,
    "aria-invalid": props["aria-invalid"] ?? (field?.invalid ? true : undefined),
    disabled: Boolean(props.disabled) || busy,
  };
}

export type TextInputProps = InputHTMLAttributes<HTMLInputElement> & { ref?: Ref<HTMLInputElement> };

export function TextInput({ className, ...rest }: TextInputProps) {
  const binding = useFieldBinding(rest);
  return <input {...rest} {...binding} className={class_names("ui-input", className)} />;
}

export type SelectInputProps = SelectHTMLAttributes<HTMLSelectElement> & { ref?: Ref<HTMLSelectElement> };

export function SelectInput({ className, ...rest }: SelectInputProps) {
  const binding = useFieldBinding(rest);
  return <select {...rest} {...binding} className={class_names("ui-input", className)} />;
}

export type TextAreaProps = TextareaHTMLAttributes<HTMLTextAreaElement> & {
  variant?: "default" | "composer";
  ref?: Ref<HTMLTextAreaElement>;
};

export function TextArea({ variant = "default", className, ...rest }: TextAreaProps) {
  const binding = useFieldBinding(rest);
  return (
    <textarea {...rest} {...binding} className={class_names("ui-input", "ui-textarea", `ui-textarea-${variant}`, className)} />
  );
}

export function SearchBox({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div {...rest} className={class_names("ui-search", className)} />;
}

export type SearchFieldProps = Omit<TextInputProps, "value" | "onChange" | "type"> & {
  value: string;
  onValueChange: (text: string) => void;
};

export function SearchField({ value, onValueChange, className, ...rest }: SearchFieldProps) {
  return (
    <SearchBox className={className}>
      <Search size={17} aria-hidden="true" />
      <TextInput {...rest} type="search" value={value} onChange={(event) => onValueChange(event.target.value)} />
      {value !== "" && (
        <IconButton label="清除搜索" onClick={() => onValueChange("")}>
          <X size={15} aria-hidden="true" />
        </IconButton>
      )}
    </SearchBox>
  );
}
