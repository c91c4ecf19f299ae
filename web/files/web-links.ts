// Opening web links in the desktop's default browser through the shell (the window itself shows
// only the app origin, so a plain link would do nothing).
import { invoke } from "../bridge/native-bridge";

export type WebLinkOpener = (url: string) => Promise<unknown>;

const open_in_shell: WebLinkOpener = (url) => invoke("open_web_url", { url });

/** Checks the link (no control characters, http or https with a host) and hands it to the opener. */
export async function open_web_link(url: string, opener: WebLinkOpener = open_in_shell): Promise<void> {
  for (const character of url) {
    const code = character.codePointAt(0)!;
    if (code < 32 || (code >= 127 && code <= 159)) throw new Error("网页链接包含无效控制字符");
  }
  const parsed = new URL(url);
  if ((parsed.protocol !== "http:" && parsed.protocol !== "https:") || parsed.hostname === "") {
    throw new Error("仅支持打开 HTTP/HTTPS 网页链接");
  }
  await opener(parsed.href);
}
