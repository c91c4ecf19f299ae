import { describe, expect, it } from "vitest";
import { failure_text, is_transfer_id, parse_offer_payload, stale_staging_entries, staging_name, TEXT } from "./lan-rules";

describe("the failure text", () => {
  it.each([
    ["a Chinese message as it is", new Error("文件分块无效"), "文件分块无效"],
    ["a mixed message with a Han character", new Error("DTLS 握手失败"), "DTLS 握手失败"],
    ["an English engine message", new DOMException("Failed to set remote answer sdp", "OperationError"), TEXT.generic],
    ["a text given as it is", "直传连接异常", "直传连接异常"],
    ["something that is no error", 42, TEXT.generic],
    ["nothing", undefined, TEXT.generic],
  ])("%s", (_name, error, text) => {
    expect(failure_text(error)).toBe(text);
  });
});

describe("the staging sweep's choice", () => {
  const now = 1_800_000_000_000;
  const day = 24 * 60 * 60 * 1000;
  const id = "0e0f2c5a-1b2c-4d5e-8f90-0123456789ab";
  it.each([
    ["a day and a millisecond old", staging_name(now - day - 1, id), true],
    ["exactly a day old", staging_name(now - day, id), false],
    ["stamped in the future", staging_name(now + 1000, id), false],
    ["a bare transfer id (its stem is no number)", id, false],
    ["a zero stamp", `0-${id}`, false],
    ["no dash", `${now - 2 * day}`, false],
    ["a stamp that is no plain number", `1e3-${id}`, false],
    ["a dash first", `-${id}`, false],
  ])("%s", (_name, name, removed) => {
    expect(stale_staging_entries([name], new Set(), now)).toEqual(removed ? [name] : []);
  });

  it("keeps an old entry a transfer still uses", () => {
    const name = staging_name(now - 2 * day, id);
    expect(stale_staging_entries([name], new Set([name]), now)).toEqual([]);
  });
});

describe("transfer ids", () => {
  it.each([
    ["0e0f2c5a-1b2c-4d5e-8f90-0123456789ab", true],
    ["0E0F2C5A-1B2C-4D5E-8F90-0123456789AB", false],
    ["0e0f2c5a1b2c4d5e8f900123456789ab", false],
    ["../0e0f2c5a-1b2c-4d5e-8f90-0123456789ab", false],
    ["", false],
  ])("%s", (id, valid) => expect(is_transfer_id(id)).toBe(valid));
});

describe("the name of an offered file, as shown and saved", () => {
  const offered = (name: string) => parse_offer_payload(JSON.stringify({ sdp: "v=0", offer: { name, size: 5 } }))?.offer.name;
  it.each([
    ["an ordinary name", "报告 终稿.pdf", "报告 终稿.pdf"],
    ["a right-to-left override", "invoice\u202Efdp.exe", "invoice_fdp.exe"],
    ["isolates and marks", "a\u2066b\u200Fc.txt", "a_b_c.txt"],
    ["a path", "../../.ssh/authorized_keys", "___.._.ssh_authorized_keys"],
    ["a separator", "dir/evil.txt", "dir_evil.txt"],
    ["a backslash", "..\\boot.ini", "___boot.ini"],
    ["the parent", "..", "file"],
    ["a leading dot", ".bashrc", "_bashrc"],
    ["control characters", "a\nb\u0000.txt", "a_b_.txt"],
    ["trailing dots and spaces", "notes. . ", "notes"],
    ["a reserved device name", "NUL.txt", "_NUL.txt"],
  ])("%s", (_name, name, shown) => {
    expect(offered(name)).toBe(shown);
  });
});

it("shows its user texts as written", () => {
  expect(TEXT.generic).toBe("传输或文件写入失败，请检查连接和剩余存储空间");
});
