// A release build of the interface carries neither the test probe nor the stand-in hand-over.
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
  }, 180_000);
});
