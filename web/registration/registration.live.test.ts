// Against a private stand-in service: the opening with its proof of work, refused proofs, a claim,
// and a reservation that runs out by the service's clock.
import { randomBytes } from "node:crypto";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { reset_server_clock, server_now } from "../service/client/clock";
import { set_service_base_url } from "../service/client/config";
import { requires_file } from "../service/client/test-requires";
import { registration_request, RegistrationOpener, type OpeningPhase } from "./opener";
import { default_signup_deps, SelfSignup, signup_token, signup_view } from "./self-signup";

const client_path = fileURLToPath(new URL("../../tools/standin/client.ts", import.meta.url));
const have_standin = requires_file("The stand-in service", client_path);
type Standin = import("../../tools/standin/client").Standin;
let standin: Standin;

const new_key = () => randomBytes(32).toString("base64url");

/** The dialog's state over the real opener and claim, with a key of its own. */
function signup(key = new_key()) {
  return new SelfSignup({ ...default_signup_deps(() => false), session_key: async () => key, forget_session_key: () => undefined });
}

describe.skipIf(!have_standin)("self sign-up against the stand-in service", () => {
  beforeAll(async () => {
    const { startStandin } = (await import(/* @vite-ignore */ client_path)) as typeof import("../../tools/standin/client");
    standin = await startStandin({ powDifficulty: 8 });
    set_service_base_url(standin.url);
  }, 90_000);
  afterAll(async () => {
    reset_server_clock();
    await standin?.stop();
  });

  it("a required proof is fetched for the session, solved, and the opening sent again; the claim creates the account", async () => {
    await standin.control.resetCounters();
    const phases: OpeningPhase[] = [];
    const opener = new RegistrationOpener(signup_token, new_key());
    const reservation = await opener.open(new AbortController().signal, (p) => phases.push(p));
    expect(phases).toEqual(["numbers", "verify", "numbers"]);
    expect(reservation.status).toBe("choose");
    const counters = await standin.control.counters();
    expect([counters["POST /registration/self-signup"], counters["POST /registration/self-signup/pow/challenge"]]).toEqual([2, 1]);

    const model = signup();
    model.start();
    await vi.waitFor(() => expect(model.snapshot().reservation).not.toBeNull(), { timeout: 20_000 });
    const number = model.snapshot().reservation!.numbers[1]!;
    model.toggle_number(number);
    model.confirm_choice();
    const form = { username: "livenewbie", password: "live-pass", confirmPassword: "live-pass", question: "你出生的城市是哪里？", answer: " 上海 " };
    for (const [field, value] of Object.entries(form)) model.set_field(field as never, value);
    await model.submit();
    expect([signup_view(model.snapshot()), model.snapshot().message]).toEqual(["success", null]);
    expect(model.snapshot().result).toEqual({ claimed: false, accountNumber: number, username: "livenewbie" });
    model.stop();
    const made = (await standin.control.users()).users.find((u) => u.accountNumber === number);
    expect(made?.username).toBe("livenewbie");
  });

  it("a second refused proof leaves the dialog in the verify phase; reloading opens", async () => {
    await standin.control.refuseRegistrationProofs(1);
    const model = signup();
    model.start();
    await vi.waitFor(() => expect(model.snapshot().openingError).not.toBeNull(), { timeout: 20_000 });
    expect([model.snapshot().phase, model.snapshot().openingError]).toEqual(["verify", "安全验证未通过，请重新验证"]);
    model.reload();
    await vi.waitFor(() => expect(model.snapshot().reservation).not.toBeNull(), { timeout: 20_000 });
    model.stop();
  });

  it("the reservation expires by the service's clock offset, and nothing is sent then", async () => {
    await standin.control.setRegistration({ mode: "ready" });
    const key = new_key();
    const model = signup(key);
    model.start();
    await vi.waitFor(() => expect(model.snapshot().reservation).not.toBeNull(), { timeout: 20_000 });
    model.tick();
    expect(model.snapshot().expiredByClock).toBe(false);
    await standin.control.setClockOffset(11 * 60_000);
    try {
      // Any reply carries the service's time.
      await registration_request(signup_token, "/pow/challenge", {}, key, new AbortController().signal);
      expect(server_now()).toBeGreaterThanOrEqual(model.snapshot().reservation!.expiresAt);
      model.tick();
      expect(model.snapshot().expiredByClock).toBe(true);
      await standin.control.resetCounters();
      for (const [field, value] of Object.entries({ username: "lateuser01", password: "late-pass", confirmPassword: "late-pass", question: "你出生的城市是哪里？", answer: "上海" })) {
        model.set_field(field as never, value);
      }
      await model.submit();
      expect((await standin.control.counters())["POST /registration/self-signup"]).toBeUndefined();
    } finally {
      model.stop();
      await standin.control.setClockOffset(0);
      await standin.control.setRegistration({ mode: "choose" });
    }
  });
});
