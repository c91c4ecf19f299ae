// What the program tests that send sealed files through the stand-in share: a chunk sealed as a
// client seals it, and the demo's two users with their direct conversation.
import assert from "node:assert/strict";
import { createCipheriv } from "node:crypto";

/** The chunk as a client seals it: AES-256-GCM under the file key, nonce prefix ‖ index, "quorvin:<i>" as additional data. */
export function sealChunk(file, index, plain) {
  const iv = Buffer.alloc(12);
  Buffer.from(file.noncePrefix, "base64url").copy(iv);
  iv.writeUInt32BE(index, 8);
  const cipher = createCipheriv("aes-256-gcm", Buffer.from(file.fileKey, "base64url"), iv);
  cipher.setAAD(Buffer.from(`quorvin:${index}`));
  return Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
}

/** The demo's users `a` and `b` (account numbers) and their direct conversation. */
export async function demoPair(control, a, b) {
  const users = await control.users();
  const userA = users.users.find((u) => u.accountNumber === a);
  const userB = users.users.find((u) => u.accountNumber === b);
  const direct = users.conversations.find((c) => c.memberIds.length === 2 && c.memberIds.includes(userA.id) && c.memberIds.includes(userB.id));
  assert.ok(direct, `the demo's conversation ${a}–${b}`);
  return { userA, userB, direct };
}
