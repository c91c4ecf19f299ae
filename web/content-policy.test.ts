// The browser tests serve pages under the shell's own content-security policy: the copy in
// e2e/policy.ts must be the one context/app_context.cpp sends, or a page could rely on a source
// (such as an old IPC origin) that the shell refuses.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { CONTENT_SECURITY_POLICY } from "./e2e/policy";

function shell_policy(): string {
  const source = readFileSync(new URL("../context/app_context.cpp", import.meta.url), "utf8");
  const body = /std::string content_security_policy\(\) \{([\s\S]*?)\n\}/.exec(source)?.[1];
  if (!body) throw new Error("content_security_policy() not found in context/app_context.cpp");
  return [...body.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join("");
}

describe("the content-security policy of the browser tests", () => {
  it("is the shell's, directive by directive", () => {
    const directives = (policy: string) => policy.split(";").map((d) => d.trim()).filter(Boolean);
    expect(directives(CONTENT_SECURITY_POLICY)).toEqual(directives(shell_policy()));
    expect(CONTENT_SECURITY_POLICY).not.toMatch(/ipc/);
  });
});
