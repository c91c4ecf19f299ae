// The name a received file takes on this machine. Names legal elsewhere (":" "?" "|" quotes, a
// trailing dot, "CON.txt", more than 255 bytes) fail the shell's name rule and could never be
// saved; the local name keeps as much of the original as the rule allows. Views show the original.

export const MAX_NAME_BYTES = 255;
const FALLBACK_NAME = "file";

const FORBIDDEN = new Set(["<", ">", ":", '"', "/", "\\", "|", "?", "*"]);

function replaced(cp: number): boolean {
  return (
    cp < 0x20 ||
    (cp >= 0x7f && cp <= 0x9f) ||
    cp === 0x061c ||
    cp === 0x200e ||
    cp === 0x200f ||
    (cp >= 0x202a && cp <= 0x202e) ||
    (cp >= 0x2066 && cp <= 0x2069) ||
    (cp >= 0xd800 && cp <= 0xdfff)
  );
}

const encoder = new TextEncoder();
const byte_length = (text: string) => encoder.encode(text).length;

/** The longest prefix of `text` (whole code points) within `max` UTF-8 bytes. */
function cut_to_bytes(text: string, max: number): string {
  let out = "";
  let used = 0;
  for (const ch of text) {
    const size = byte_length(ch);
    if (used + size > max) break;
    out += ch;
    used += size;
  }
  return out;
}

const trim_end = (text: string) => text.replace(/[ .]+$/u, "");

function reserved_stem(name: string): boolean {
  const stem = name.split(".", 1)[0]!.toUpperCase();
  return /^(?:CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/.test(stem);
}

export function local_file_name(original: string): string {
  let name = "";
  for (const ch of String(original ?? "")) {
    const cp = ch.codePointAt(0)!;
    name += FORBIDDEN.has(ch) || replaced(cp) ? "_" : ch;
  }
  name = trim_end(name.trim());
  if (name === "") name = FALLBACK_NAME;
  if (reserved_stem(name)) name = `_${name}`;
  if (byte_length(name) > MAX_NAME_BYTES) {
    const dot = name.lastIndexOf(".");
    // The extension is kept when it is short enough to leave room for a stem.
    const extension = dot > 0 && byte_length(name.slice(dot)) <= 32 ? name.slice(dot) : "";
    const stem = trim_end(cut_to_bytes(extension ? name.slice(0, dot) : name, MAX_NAME_BYTES - byte_length(extension)));
    name = (stem === "" ? FALLBACK_NAME : stem) + extension;
  }
  name = trim_end(name);
  return name === "" || name === "." || name === ".." ? FALLBACK_NAME : name;
}
