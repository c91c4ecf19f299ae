import { useEffect, useId, useRef, useState, useSyncExternalStore, type FormEvent } from "react";
import { UserPlus } from "lucide-react";
import { contains_forbidden_term } from "../messages/names/name-rules";
import { Button, Field, Modal, ModalBody, ModalFooter, ModalForm, Notice, TextInput } from "../ui";
import { SecurityQuestionSelect } from "../account/SecurityQuestionSelect";
import { CopyValueButton } from "./CopyValueButton";
import { default_signup_deps, SelfSignup, signup_texts, signup_view, type SignupDeps, type SignupState } from "./self-signup";

export interface SelfSignupDialogProps {
  onClose: () => void;
  /** "返回登录" after an account was made: its number. */
  onRegistered: (accountNumber: string) => void;
  /** Tests and review scenes replace the service calls. */
  deps?: Partial<SignupDeps>;
  copy?: (text: string) => Promise<void>;
}

/** Creates an account: a reservation of login numbers, the choice, the form, the claim. */
export function SelfSignupDialog({ onClose, onRegistered, deps, copy }: SelfSignupDialogProps) {
  const [model] = useState(() => new SelfSignup({ ...default_signup_deps(contains_forbidden_term), ...deps }));
  useEffect(() => {
    model.start();
    window.addEventListener("pagehide", model.cancel_opening);
    return () => {
      window.removeEventListener("pagehide", model.cancel_opening);
      model.stop();
    };
  }, [model]);
  const state = useSyncExternalStore(model.subscribe, model.snapshot);
  const view = signup_view(state);
  const heading =
    view === "claimed-without-account" || (view === "success" && state.result?.claimed)
      ? "本轮注册已提交"
      : view === "success"
        ? "注册成功"
        : view === "choose"
          ? "选择登录号码"
          : "注册账号";
  return (
    <Modal
      title={heading}
      icon={<UserPlus size={20} aria-hidden="true" />}
      className="signup-modal"
      size={view === "choose" ? "wide" : "default"}
      busy={state.claiming}
      onClose={onClose}
    >
      {view === "claimed-without-account" && (
        <>
          <ModalBody>
            <p>这批号码的注册已结束，本次未创建新账号。如不确定先前的提交结果，请联系管理员。</p>
          </ModalBody>
          <ModalFooter>
            <Button onClick={onClose}>关闭</Button>
          </ModalFooter>
        </>
      )}
      {view === "success" && <SuccessView state={state} model={model} onRegistered={onRegistered} copy={copy} />}
      {view === "choose" && <ChooseView state={state} model={model} />}
      {view === "form" && <FormView state={state} model={model} />}
      {view === "opening" && (
        <ModalBody>
          {state.openingError !== null ? (
            <div className="signup-opening-failed">
              <Notice tone="danger">{state.openingError}</Notice>
              <Button variant="secondary" onClick={model.reload}>
                {state.phase === "verify" ? "重新验证" : "重新加载"}
              </Button>
            </div>
          ) : (
            <p className="signup-opening" role="status">
              <span className="pow-spinner" aria-hidden="true" />
              {state.phase === "verify" ? "安全验证中，请稍候…" : "正在分配登录号码…"}
            </p>
          )}
        </ModalBody>
      )}
    </Modal>
  );
}

function SuccessView({ state, model, onRegistered, copy }: { state: SignupState; model: SelfSignup; onRegistered: (n: string) => void; copy?: (text: string) => Promise<void> }) {
  const result = state.result!;
  const number = result.accountNumber!;
  return (
    <>
      <ModalBody className="signup-success">
        <p>
          请妥善保存登录号码 <strong>{number}</strong>
          {result.username !== "" && (
            <>
              {" 和登录账号 "}
              <strong>{result.username}</strong>
            </>
          )}
          。
        </p>
        {result.claimed && <p>本次未重复创建账号，密码以首次成功提交的为准。</p>}
        {state.copyError !== null && <Notice tone="danger">{state.copyError}</Notice>}
      </ModalBody>
      <ModalFooter>
        <CopyValueButton value={number} label="号码" onResult={model.set_copy_error} copy={copy} />
        {result.username !== "" && <CopyValueButton value={result.username} label="账号" onResult={model.set_copy_error} copy={copy} />}
        <Button onClick={() => onRegistered(number)}>返回登录</Button>
      </ModalFooter>
    </>
  );
}

function ChooseView({ state, model }: { state: SignupState; model: SelfSignup }) {
  const numbers = state.reservation!.numbers;
  const expired = state.expiredByClock || state.expiredByService;
  const group = useRef<HTMLDivElement>(null);
  const focused = state.chosen ?? numbers[0];
  useEffect(() => {
    group.current?.querySelector<HTMLButtonElement>(`button[data-number="${focused}"]`)?.focus();
  }, [focused]);
  return (
    <>
      <ModalBody>
        {expired && <Notice tone="danger">{signup_texts.batch_expired}</Notice>}
        <div ref={group} className="signup-number-grid" role="group" aria-label="候选登录号码">
          {numbers.map((number) => (
            <Button
              key={number}
              variant="selection"
              className="signup-number"
              data-number={number}
              data-autofocus={number === focused ? "" : undefined}
              aria-pressed={state.chosen === number}
              disabled={expired}
              onClick={() => model.toggle_number(number)}
            >
              {number}
            </Button>
          ))}
        </div>
      </ModalBody>
      <ModalFooter>
        {expired ? (
          <Button onClick={model.reload}>重新获取号码</Button>
        ) : (
          <Button disabled={state.chosen === null} onClick={model.confirm_choice}>
            确认号码，下一步
          </Button>
        )}
      </ModalFooter>
    </>
  );
}

function FormView({ state, model }: { state: SignupState; model: SelfSignup }) {
  const reservation = state.reservation!;
  const form_id = `signup-form-${useId().replace(/:/g, "")}`;
  const lapsed = state.expiredByClock && !state.expiredByService;
  const expired = state.expiredByService || (state.expiredByClock && !state.uncertain);
  const fields_disabled = state.claiming;
  const on_submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    void model.submit();
  };
  const field = (name: "username" | "password" | "confirmPassword" | "question" | "answer") => ({
    value: state[name],
    disabled: fields_disabled,
    onChange: (event: { target: { value: string } }) => model.set_field(name, event.target.value),
  });
  return (
    <>
      <ModalForm id={form_id} onSubmit={on_submit} className="signup-form">
        <p className="signup-number-line">
          {reservation.status === "ready" ? "系统分配的登录号码：" : "已选号码："}
          <strong>{reservation.status === "ready" ? reservation.accountNumber : state.chosen}</strong>
        </p>
        <Field label="登录账号">
          <TextInput
            name="username"
            required
            minLength={6}
            maxLength={16}
            placeholder="6–16 位，以字母开头"
            autoComplete="username"
            autoCapitalize="none"
            autoCorrect="off"
            spellCheck={false}
            {...field("username")}
          />
        </Field>
        <Field label="设置密码">
          <TextInput name="password" type="password" minLength={6} maxLength={32} placeholder="6–32 位" autoComplete="new-password" {...field("password")} />
        </Field>
        <Field label="确认密码">
          <TextInput name="confirm-password" type="password" minLength={6} maxLength={32} autoComplete="new-password" {...field("confirmPassword")} />
        </Field>
        <Field label="密保问题">
          <SecurityQuestionSelect placeholder="请选择密保问题" {...field("question")} />
        </Field>
        <Field label="密保答案">
          <TextInput name="recovery-answer" maxLength={200} autoComplete="off" {...field("answer")} />
        </Field>
        {state.message !== null && <Notice tone="danger">{state.message}</Notice>}
        {lapsed && <Notice tone="danger">{signup_texts.reservation_lapsed}</Notice>}
      </ModalForm>
      <ModalFooter>
        {reservation.status === "choose" && !state.expiredByService && !state.expiredByClock && (
          <Button variant="secondary" onClick={model.back_to_choice} disabled={state.claiming}>
            返回选号
          </Button>
        )}
        {expired ? (
          <Button onClick={model.reload}>重新获取号码</Button>
        ) : (
          <Button type="submit" form={form_id} loading={state.claiming}>
            {state.claiming ? "正在注册…" : "注册"}
          </Button>
        )}
      </ModalFooter>
    </>
  );
}
