// The build the benchmarks measure: that of the `bench` configure preset (optimised, with the
// test hooks the probes need), or of the preset QUORVIN_BENCH_PRESET names. Every bench/*.mjs
// imports this module first, before the GUI harness, so the harness's program and tools are
// this build's too; importing it prints the build as the benchmark's first line.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const benchRoot = join(dirname(fileURLToPath(import.meta.url)), "..");
export const benchPreset = process.env.QUORVIN_BENCH_PRESET ?? "bench";
export const benchBuild = join(benchRoot, "build", benchPreset);
/** What to run when a program is missing. */
export const buildHint = `build first: cmake --preset ${benchPreset} && cmake --build --preset ${benchPreset}`;

process.env.QUORVIN_BIN ??= join(benchBuild, "shell/quorvin");
process.env.QUORVIN_TOOLS ??= join(benchBuild, "tests/gui");

/** The build type and its compiler flags as the build's cache records them. */
function describeBuild() {
  const cache = join(benchBuild, "CMakeCache.txt");
  if (!existsSync(cache)) return "not configured";
  const text = readFileSync(cache, "utf8");
  const value = (name) => text.match(new RegExp(`^${name}:[A-Z]+=(.*)$`, "m"))?.[1]?.trim() ?? "";
  const type = value("CMAKE_BUILD_TYPE") || "no build type";
  const flags = value(`CMAKE_CXX_FLAGS_${type.toUpperCase()}`);
  return `${type}${flags ? ` ${flags}` : ""}, test hooks ${value("QUORVIN_TEST_HOOKS") || "?"}`;
}

// A benchmark that runs itself again (under tsx) names its build once.
if (!process.env.QUORVIN_BENCH_NAMED) {
  console.log(`build: preset ${benchPreset} (build/${benchPreset}: ${describeBuild()})`);
  process.env.QUORVIN_BENCH_NAMED = "1";
}
