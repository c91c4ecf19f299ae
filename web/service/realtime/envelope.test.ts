// Golden bytes written by hand from the schema's field numbers and wire types, so that a wrong
// number or type in the shared schema fails here even though both halves would agree on it.
import { toBinary } from "@bufbuild/protobuf";
import { describe, expect, it } from "vitest";
import { decode_envelope, encode_envelope } from "./envelope";
import { EnvelopeSchema } from "../gen/quorvin/v1/envelope_pb";
import { notice_from_envelope } from "./realtime-notices";

/** Hex with blanks and comments ("# ..." to the end of a line) for readability. */
function bytes(annotated: string): Uint8Array {
  const hex = annotated.replace(/#.*$/gm, "").replace(/\s+/g, "");
  return Uint8Array.from(hex.match(/../g)!, (pair) => parseInt(pair, 16));
}

const hex = (data: Uint8Array) => Buffer.from(data).toString("hex");

describe("envelope golden bytes", () => {
  it.each([
    [
      "authenticate",
      encode_envelope({ case: "authenticate", accessToken: "tok" }),
      `08 01            # 1 protocol_version = 1
       62 05            # 12 authenticate, 5 bytes
         0a 03 746f6b   #   1 access_token "tok"`,
    ],
    [
      "typing",
      encode_envelope({ case: "typing", conversationId: "c1", userId: "u1", active: true }),
      `08 01            # 1 protocol_version = 1
       82 01 0a         # 16 typing, 10 bytes
         0a 02 6331     #   1 conversation_id "c1"
         12 02 7531     #   2 user_id "u1"
         18 01          #   3 active = true`,
    ],
    [
      "web_rtc_signal with an empty sender device",
      encode_envelope({ case: "webRtcSignal", conversationId: "c1", targetDeviceId: "d2", transferId: "t1", kind: "offer", payload: "{}" }),
      `08 01            # 1 protocol_version = 1
       8a 01 17         # 17 web_rtc_signal, 23 bytes
         0a 02 6331     #   1 conversation_id "c1"
         12 02 6432     #   2 target_device_id "d2"
                        #   3 sender_device_id "": not written
         22 02 7431     #   4 transfer_id "t1"
         2a 05 6f66666572 # 5 kind "offer"
         32 02 7b7d     #   6 payload "{}"`,
    ],
  ])("the client's %s frame", (_name, encoded, golden) => {
    expect(hex(encoded)).toBe(hex(bytes(golden)));
  });

  const new_message = bytes(`
    08 01                         # 1 protocol_version = 1
    72 75                         # 14 new_message, 117 bytes
      0a 02 6d31                  #   1 id "m1"
      12 02 6331                  #   2 conversation_id "c1"
      1a 02 7532                  #   3 sender_user_id "u2"
      22 02 6432                  #   4 sender_device_id "d2"
      2a 02 6b31                  #   5 client_message_id "k1"
      30 81 80 80 80 80 80 80 10  #   6 seq = 2^53 + 1 (varint)
      3a 40                       #   7 payload, 64 bytes
        1a 3e                     #     3 file, 62 bytes
          0a 02 6631              #       1 file_id "f1"
          12 05 612e747874        #       2 filename "a.txt"
          18 05                   #       3 size = 5
          22 0a 746578742f706c61696e  #   4 mime "text/plain"
          2a 03 010203            #       5 blake3 (3 bytes)
          30 80 80 c0 02          #       6 chunk_size = 5242880
          38 01                   #       7 chunk_count = 1
          42 08 0001020304050607  #       8 nonce_prefix
          48 01                   #       9 encryption_version = 1
          62 06                   #      12 additional_files, 6 bytes
            0a 02 6632            #         1 file_id "f2"
            18 07                 #         3 size = 7
          6a 03 e79c8b            #      13 text "看"
      42 14 323032362d30312d30315430303a30303a30305a  # 8 accepted_at "2026-01-01T00:00:00Z"
  `);

  it("a received new_message with a seq above 2^53 and a file with one additional file", () => {
    const envelope = decode_envelope(new_message);
    expect(hex(toBinary(EnvelopeSchema, envelope))).toBe(hex(new_message));
    const attachment = {
      conversationId: "c1", voiceDurationMs: 0, imageWidth: 0, imageHeight: 0, imagePreview: "", keyEnvelopes: [],
    };
    const first = {
      ...attachment, id: "f1", filename: "a.txt", size: "5", mime: "text/plain", chunkSize: 5_242_880, chunkCount: 1,
      blake3: "AQID", noncePrefix: "AAECAwQFBgc", encryptionVersion: 1,
    };
    const second = {
      ...attachment, id: "f2", filename: "", size: "7", mime: "", chunkSize: 0, chunkCount: 0, blake3: "", noncePrefix: "", encryptionVersion: 0,
    };
    expect(notice_from_envelope(envelope)).toStrictEqual({
      type: "message",
      message: {
        id: "m1", conversationId: "c1", senderUserId: "u2", senderDeviceId: "d2", clientMessageId: "k1",
        acceptedAt: "2026-01-01T00:00:00Z", seq: "9007199254740993", quote: null, payloadKind: "FILE",
        files: [first, second], file: first, text: "看", encryptedPayload: null,
      },
    });
  });
});
