// The choice of a security question, shared by sign-up, recovery and the question change: the
// fixed questions after a disabled placeholder, required.
import { SelectInput } from "../ui";
import type { SelectInputProps } from "../ui/inputs";
import { SecurityQuestions } from "./security-questions";

export function SecurityQuestionSelect({ placeholder, ...rest }: Omit<SelectInputProps, "children" | "required"> & { placeholder: string }) {
  return (
    <SelectInput name="recovery-question" required {...rest}>
      <option value="" disabled>
        {placeholder}
      </option>
      {SecurityQuestions.map((question) => (
        <option key={question} value={question}>
          {question}
        </option>
      ))}
    </SelectInput>
  );
}
