import { randomBytes, scryptSync, timingSafeEqual } from "node:crypto";

/** A salted scrypt digest; the stand-in never keeps a password or answer as typed. */
export interface Secret {
  salt: Buffer;
  hash: Buffer;
}

// Deliberately light parameters: this is a test service and logins must stay fast.
const PARAMS = { N: 1 << 10, r: 8, p: 1 };

export function hashSecret(text: string): Secret {
  const salt = randomBytes(16);
  return { salt, hash: scryptSync(text, salt, 32, PARAMS) };
}

export function verifySecret(text: string, secret: Secret): boolean {
  return timingSafeEqual(scryptSync(text, secret.salt, 32, PARAMS), secret.hash);
}
