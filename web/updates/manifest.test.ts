import { describe, expect, it } from "vitest";
import { compare_versions, validate_manifest } from "./manifest";

describe("compare_versions", () => {
  it.each([
    ["26.3.0", "26.2.15", 1],
    ["26.2.15", "26.10.0", -1],
    ["0.2.7", "0.2.7", 0],
    ["1.0.0", "0.99.99", 1],
  ] as const)("%s against %s → %d", (a, b, expected) => expect(compare_versions(a, b)).toBe(expected));

  it.each(["1.02.3", "1.2", "1.2.3.4", "9007199254740992.0.0", "v1.2.3", "1.2.3-beta", " 1.2.3", "", "-1.0.0"])(
    "%j is refused on either side",
    (bad) => {
      expect(() => compare_versions(bad, "1.0.0")).toThrow("版本格式无效");
      expect(() => compare_versions("1.0.0", bad)).toThrow("版本格式无效");
    },
  );

  it("takes the largest safe part", () => expect(compare_versions("9007199254740991.0.0", "1.0.0")).toBe(1));
});

const sha = "ab".repeat(32);
const installer = (over: Record<string, unknown> = {}) => ({ url: "https://u.example/q-0.3.0.deb", sha256: sha, size: 1024, appVersion: "0.3.0", ...over });
const manifest = (over: Record<string, unknown> = {}) => ({ schemaVersion: 1, resVersion: "26.3.0", resources: {}, ...over });

describe("validate_manifest", () => {
  it.each([
    ["no manifest", null, "production", "更新清单格式不匹配"],
    ["schemaVersion 2", manifest({ schemaVersion: 2 }), "production", "更新清单格式不匹配"],
    ["schemaVersion as text", manifest({ schemaVersion: "1" }), "production", "更新清单格式不匹配"],
    ["a leading zero in resVersion", manifest({ resVersion: "26.03.0" }), "production", "版本格式无效"],
    ["installers as an array", manifest({ installers: [installer()] }), "production", "安装包清单格式无效"],
    ["installers as a text", manifest({ installers: "none" }), "production", "安装包清单格式无效"],
    ["an installer with a short version", manifest({ installers: { "linux-x86_64": installer({ appVersion: "0.3" }) } }), "production", "版本格式无效"],
    ["an http installer in production", manifest({ installers: { "linux-x86_64": installer({ url: "http://u.example/q.deb" }) } }), "production", "安装包地址协议无效"],
    ["user info in the address", manifest({ installers: { "linux-x86_64": installer({ url: "https://me:pw@u.example/q.deb" }) } }), "test", "安装包地址协议无效"],
    ["a file address", manifest({ installers: { "linux-x86_64": installer({ url: "file:///tmp/q.deb" }) } }), "test", "安装包地址协议无效"],
    ["a sha256 of 63 digits", manifest({ installers: { "linux-x86_64": installer({ sha256: sha.slice(1) }) } }), "production", "安装包校验信息无效"],
    ["a sha256 with a non-hex digit", manifest({ installers: { "linux-x86_64": installer({ sha256: `${sha.slice(1)}g` }) } }), "production", "安装包校验信息无效"],
    ["size 0", manifest({ installers: { "linux-x86_64": installer({ size: 0 }) } }), "production", "安装包校验信息无效"],
    ["size 1.5", manifest({ installers: { "linux-x86_64": installer({ size: 1.5 }) } }), "production", "安装包校验信息无效"],
  ])("%s is refused", (_name, value, environment, text) => {
    expect(() => validate_manifest(value, environment)).toThrow(text);
  });

  it("refuses an address that does not parse with the parser's own error", () => {
    expect(() => validate_manifest(manifest({ installers: { "linux-x86_64": installer({ url: "/q.deb" }) } }), "production")).toThrow(TypeError);
  });

  it.each([
    ["no installers", manifest(), "production"],
    ["installers null", manifest({ installers: null }), "production"],
    ["an http installer in test", manifest({ installers: { "linux-x86_64": installer({ url: "http://127.0.0.1:9/q.deb" }) } }), "test"],
    ["a sha256 in upper case", manifest({ installers: { "linux-x86_64": installer({ sha256: sha.toUpperCase() }) } }), "production"],
    ["resources left unexamined", manifest({ resources: { desktop: "anything" } }), "production"],
  ])("%s passes", (_name, value, environment) => {
    expect(() => validate_manifest(value, environment)).not.toThrow();
  });
});
