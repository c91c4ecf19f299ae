// fetch_avatar against a private stand-in service and the faults it can serve.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { api_base, set_service_base_url } from "../service/client/config";
import { requires_file } from "../service/client/test-requires";
import { AvatarUnavailable } from "./avatar-cache";
import { fetch_avatar } from "./fetch-avatar";

const client_path = fileURLToPath(new URL("../../tools/standin/client.ts", import.meta.url));
const have_standin = requires_file("The stand-in service", client_path);
const jpeg = readFileSync(fileURLToPath(new URL("../assets/user-avatars/3.jpg", import.meta.url)));

type Standin = import("../../tools/standin/client").Standin;
let standin: Standin;
const ID = 1_073_741_861;
const address = () => `${api_base()}/avatars/${ID}`;

describe.skipIf(!have_standin)("fetch_avatar against the stand-in", () => {
  beforeAll(async () => {
    const { startStandin } = (await import(/* @vite-ignore */ client_path)) as typeof import("../../tools/standin/client");
    standin = await startStandin();
    set_service_base_url(standin.url);
    await standin.control.putAvatar(ID, jpeg);
  }, 90_000);
  afterAll(async () => {
    await standin?.stop();
  });
  beforeEach(async () => {
    await standin.control.clearAvatarFault(ID);
  });

  it("turns a good JPEG into a data URL, asking for the URL once and the picture once", async () => {
    await standin.control.resetCounters();
    const data_url = await fetch_avatar(address());
    expect(data_url).toBe(`data:image/jpeg;base64,${jpeg.toString("base64")}`);
    expect(await standin.control.counters()).toEqual({ [`GET /avatars/${ID}`]: 1, [`GET /avatars/${ID}/image.jpg`]: 1 });
  });

  it("a missing picture is unavailable", async () => {
    const missing = fetch_avatar(`${api_base()}/avatars/999999`);
    await expect(missing).rejects.toThrow(AvatarUnavailable);
    await expect(missing).rejects.toThrow("头像版本不存在");
    await standin.control.avatarFault(ID, "not_found");
    await expect(fetch_avatar(address())).rejects.toThrow("头像版本不存在");
  });

  it.each([
    ["other_scheme", "头像链接无效"],
    ["credentials", "头像链接无效"],
    ["png", "头像响应无效"],
    ["oversized_length", "头像响应无效"],
    ["oversized_stream", "头像响应超出大小限制"],
    ["empty", "头像响应为空"],
  ] as const)("the fault %s fails with %s and may be retried", async (kind, message) => {
    await standin.control.avatarFault(ID, kind);
    const failed = fetch_avatar(address());
    await expect(failed).rejects.toThrow(message);
    await expect(failed).rejects.not.toThrow(AvatarUnavailable);
  });

  it("gives up on a picture held back beyond the time-out", async () => {
    await standin.control.avatarFault(ID, "delay", 2_000);
    const started = Date.now();
    await expect(fetch_avatar(address(), { timeoutMs: 300 })).rejects.toThrow("头像下载超时");
    expect(Date.now() - started).toBeLessThan(1_500);
  });

  it("any other refusal at the URL step is a failure to get the link", async () => {
    await standin.control.queueFailure({ path: `/avatars/${ID}`, kind: "503" });
    await expect(fetch_avatar(address())).rejects.toThrow("头像链接获取失败");
  });
});
