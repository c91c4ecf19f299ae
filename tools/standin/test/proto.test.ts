import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { create, fromBinary, toBinary } from "@bufbuild/protobuf";
import { EnvelopeSchema, FileDescriptorSchema, NewMessageSchema } from "../src/gen/quorvin/v1/envelope_pb.ts";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

describe("envelope schema", () => {
  test("the committed generated code matches the schema", () => {
    execFileSync("bash", [path.join(root, "scripts", "gen-proto.sh"), "--check"], { stdio: "pipe" });
  });

  test("a new_message with a file survives a round trip; uint64 stays exact", () => {
    const big = 2n ** 63n + 5n;
    const file = create(FileDescriptorSchema, { fileId: "f", size: big, chunkSize: 5_242_880n, chunkCount: 1n });
    const message = create(NewMessageSchema, { id: "m", conversationId: "c", seq: big, payload: { body: { case: "file", value: file } } });
    const bytes = toBinary(EnvelopeSchema, create(EnvelopeSchema, { protocolVersion: 1, body: { case: "newMessage", value: message } }));
    const back = fromBinary(EnvelopeSchema, bytes);
    assert.equal(back.body.case, "newMessage");
    const got = back.body.value as typeof message;
    assert.equal(got.seq, big);
    assert.equal(got.payload?.body.case, "file");
    assert.equal((got.payload?.body.value as typeof file).size, big);
    // Field 1 (protocol_version) is a varint 1; the body is field 14, length-delimited.
    assert.deepEqual([...bytes.subarray(0, 3)], [0x08, 0x01, (14 << 3) | 2]);
  });
});
