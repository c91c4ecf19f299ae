// Ids and cursors that go into request paths: checked against the system's id rule and encoded.
import { ApiError } from "./api-error";

const id_rule = /^[A-Za-z0-9_:-]{1,160}$/;

export function is_valid_id(value: unknown): value is string {
  return typeof value === "string" && id_rule.test(value);
}

/** The refusal for an id that breaks the rule; raised before any request is sent. */
export function invalid_id_error(): ApiError {
  return new ApiError(400, "invalid_id");
}

/** One path segment or query value from an id or cursor. */
export function id_segment(value: unknown): string {
  if (typeof value === "number" && Number.isSafeInteger(value) && value >= 0) value = String(value);
  if (!is_valid_id(value)) throw invalid_id_error();
  return encodeURIComponent(value);
}

/**
 * Builds a request path whose interpolated values are ids:
 * api_path`/files/${id}/key` or api_path`/files/key-migration?after=${cursor}`.
 */
export function api_path(parts: TemplateStringsArray, ...values: unknown[]): string {
  let path = parts[0]!;
  values.forEach((value, i) => {
    path += id_segment(value) + parts[i + 1]!;
  });
  return path;
}
