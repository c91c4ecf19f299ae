import { describe, expect, it } from "vitest";
import { encode_chat_record } from "../model/chat-record";
import { INVITE_CARD_PREFIX } from "../model/invite-card";
import { attachment, message } from "../model/test-records";
import { message_plain_text } from "./plain-text";

const AT = "2026-01-02T03:04:05.000Z";

describe("message_plain_text", () => {
  const record = encode_chat_record([{ sender: "林晓", at: AT, text: "你好" }]);
  it.each([
    ["plain text", message({ text: "午饭吃什么" }), "午饭吃什么"],
    ["a recalled message, whatever it held", message({ text: "秘密", recalledAt: AT, files: [attachment()] }), "[已撤回的消息]"],
    ["a chat record as its entries", message({ text: record }), `林晓 · ${new Date(AT).toLocaleString("zh-CN")}\n你好`],
    ["an invitation card", message({ text: INVITE_CARD_PREFIX + JSON.stringify({ token: "AbCdEf_12-34", name: "产品组" }) }), "[群聊邀请] 产品组"],
    [
      "text and attachments, one line each",
      message({ text: "资料", files: [attachment({ filename: "a.png", mime: "image/png" }), attachment({ id: "f2", filename: "v.mp3", mime: "audio/mpeg", voiceDurationMs: 3000 }), attachment({ id: "f3", filename: "b.pdf" })] }),
      "资料\n[图片：a.png]\n[语音：v.mp3]\n[文件：b.pdf]",
    ],
    ["a lone legacy file", message({ text: null, file: attachment({ filename: "old.zip" }) }), "[文件：old.zip]"],
    ["an undecrypted message", message({ text: null, payloadKind: "ENCRYPTED" }), "[加密消息]"],
    ["a message with nothing left", message({ text: "" }), "[加密消息]"],
  ])("%s", (_, m, expected) => expect(message_plain_text(m)).toBe(expected));
});
