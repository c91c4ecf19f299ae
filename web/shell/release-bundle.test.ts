// A release build of the interface carries neither the test probe nor the stand-in hand-over.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { build, type Rolldown } from "vite";
import { describe, expect, it } from "vitest";

const config_file = fileURLToPath(new URL("../vite.config.ts", import.meta.url));

async function bundle_chunks(env: Record<string, string | undefined>): Promise<Rolldown.OutputChunk[]> {
  const saved = Object.fromEntries(Object.keys(env).map((key) => [key, process.env[key]]));
  Object.assign(process.env, env);
  for (const [key, value] of Object.entries(env)) if (value === undefined) delete process.env[key];
  try {
    const result = await build({ configFile: config_file, logLevel: "silent", build: { write: false } });
    const outputs = (Array.isArray(result) ? result : [result]) as Rolldown.RolldownOutput[];
    return outputs.flatMap((output) => output.output).filter((item): item is Rolldown.OutputChunk => item.type === "chunk");
  } finally {
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
  }
}

async function bundle_text(env: Record<string, string | undefined>): Promise<string> {
  return (await bundle_chunks(env)).map((chunk) => chunk.code).join("\n");
}

// A release build refuses a plain-http service, so it is given the placeholder a release preset uses.
const release_env = { QUORVIN_BUILD_MODE: "release", QUORVIN_TEST_HOOKS: "OFF", QUORVIN_SERVICE_URL: "https://chat.quorvin.invalid" };

describe("release bundle", () => {
  it("has no test probe and takes no stand-in address; a test-hook bundle has both", async () => {
    const release = await bundle_text(release_env);
    expect(release).toContain("quorvin:first-script");
    expect(release).not.toContain("__quorvinProbe");
    expect(release).not.toContain("__quorvin_test_service_url");
    const hooked = await bundle_text({ QUORVIN_BUILD_MODE: "development", QUORVIN_TEST_HOOKS: "ON", QUORVIN_SERVICE_URL: undefined });
    expect(hooked).toContain("__quorvinProbe");
    expect(hooked).toContain("__quorvin_test_service_url");
  }, 180_000);

  it("starts with a script that holds the login page but not the signed-in layout", async () => {
    const chunks = await bundle_chunks(release_env);
    const entry = chunks.filter((chunk) => chunk.isEntry);
    expect(entry).toHaveLength(1);
    expect(entry[0]!.code).toContain("quorvin:login-ready");
    expect(entry[0]!.code).not.toContain("quorvin:signed-in");
    expect(chunks.some((chunk) => !chunk.isEntry && chunk.code.includes("quorvin:signed-in"))).toBe(true);
    // Nor what the login page does not use, or uses only after its first paint: the query
    // library, the direct transfers' staging, the shell's peer connections, the real-time
    // channel's notices and the overlay scrollbars' controller.
    const later = ["Missing queryFn", "quorvin-lan", "peer.supported", "contactsChanged", "ui-scroll-intent"];
    expect(later.filter((text) => entry[0]!.code.includes(text))).toEqual([]);
    expect(later.filter((text) => !chunks.some((chunk) => !chunk.isEntry && chunk.code.includes(text)))).toEqual([]);
  }, 180_000);

  it("is built as the shell's built-in version unless told another; a test-hook bundle checks a manifest on \"test\"", async () => {
    const versions = readFileSync(fileURLToPath(new URL("../../updater/versions.hpp", import.meta.url)), "utf8");
    const builtin = /BUILTIN_RES_VERSION = "([0-9.]+)"/.exec(versions)?.[1];
    expect(builtin).toBe("26.2.15");
    // Checked as flags: a failure would otherwise print the whole bundle.
    const quoted = (text: string) => new RegExp(`["'\`]${text.replace(/[.]/g, "\\.")}["'\`]`);
    const release = await bundle_text(release_env);
    expect(quoted(builtin!).test(release), "the release bundle's version").toBe(true);
    const hooked = await bundle_text({
      QUORVIN_BUILD_MODE: "development",
      QUORVIN_TEST_HOOKS: "ON",
      QUORVIN_SERVICE_URL: undefined,
      QUORVIN_RES_VERSION: "26.3.0",
      QUORVIN_UPDATE_ORIGIN: "https://127.0.0.1:9",
    });
    expect({
      version: quoted("26.3.0").test(hooked),
      builtin: quoted(builtin!).test(hooked),
      manifest: hooked.includes("https://127.0.0.1:9/updates/latest.json"),
      environment: /environment:\s*["'`]test["'`]/.test(hooked),
    }).toEqual({ version: true, builtin: false, manifest: true, environment: true });
  }, 180_000);
});
