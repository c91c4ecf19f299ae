// The state of the security-question dialog: a chosen question, its trimmed answer and the
// current password, sent as one change.
import type { AccountRequest } from "./account-service";
import { change_failure_text, DialogState } from "./dialog-state";

export const security_question_texts = {
  placeholder: "请选择新的密保问题",
  incomplete: "请输入当前密码、选择新的密保问题并填写新的密保答案",
} as const;

/** The page's notice after a change. */
export const security_question_changed_notice = { title: "修改成功", text: "密码保护修改成功。", button: "知道了" } as const;

const FAILURES: Record<string, string> = {
  incorrect_password: "当前密码不正确，请重新输入",
  invalid_recovery_answer: "请输入有效的密保答案",
  rate_limited: "尝试次数过多，请稍后再试",
  unauthorized: "登录已失效，请重新登录",
};

export const security_question_failure_text = (error: unknown): string => change_failure_text(FAILURES, error);

/** PUT /auth/recovery with the answer trimmed of outer white space. */
export async function change_security_question(request: AccountRequest, password: string, question: string, answer: string): Promise<void> {
  await request("/auth/recovery", {
    method: "PUT",
    body: { currentPassword: password, recoveryQuestion: question, recoveryAnswer: answer.trim() },
  });
}

export interface SecurityQuestionFields {
  question: string;
  answer: string;
  password: string;
}

export interface SecurityQuestionState extends SecurityQuestionFields {
  message: string;
  busy: boolean;
}

export interface SecurityQuestionDeps {
  request: AccountRequest;
  changed(): void;
}

export class SecurityQuestionChange extends DialogState<SecurityQuestionState> {
  #deps: SecurityQuestionDeps;

  constructor(deps: SecurityQuestionDeps) {
    super({ question: "", answer: "", password: "", message: "", busy: false });
    this.#deps = deps;
  }

  set_field = (name: keyof SecurityQuestionFields, value: string): void => {
    this.set({ [name]: value });
  };

  start = (): void => {
    this.reopen();
  };

  stop = (): void => {
    this.end();
  };

  submit = async (): Promise<void> => {
    if (this.sending) return;
    const { question, answer, password } = this.snapshot();
    if (password === "" || question === "" || answer.trim() === "") {
      this.set({ message: security_question_texts.incomplete });
      return;
    }
    const sent = await this.send(
      { busy: "busy", message: "message" },
      () => change_security_question(this.#deps.request, password, question, answer),
      security_question_failure_text,
    );
    if (!sent) return;
    this.set({ password: "", answer: "" });
    this.#deps.changed();
  };
}
