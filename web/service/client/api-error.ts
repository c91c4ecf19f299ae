// The error of a service call.

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;

  constructor(status: number, code: string, message?: string) {
    super(message ?? code);
    this.name = "ApiError";
    this.status = status;
    this.code = code;
  }
}

export function is_api_error(error: unknown): error is ApiError {
  return error instanceof ApiError;
}

/** The client's own refusal when the session moved under a call. */
export function session_changed_error(): ApiError {
  return new ApiError(401, "session_changed");
}

/** Paths whose error replies carry text written for the user. */
export function shows_service_message(path: string): boolean {
  return (
    path === "/registration/self-signup" ||
    path.endsWith("/registration-link") ||
    path.startsWith("/group-invitations/")
  );
}

/** The ApiError for a non-success reply with the given status and JSON body. */
export function api_error_from_reply(path: string, status: number, body: unknown): ApiError {
  const record = body !== null && typeof body === "object" && !Array.isArray(body) ? (body as Record<string, unknown>) : null;
  const code = record && typeof record.error === "string" ? record.error : `HTTP_${status}`;
  const message = record && typeof record.message === "string" && shows_service_message(path) ? record.message : code;
  return new ApiError(status, code, message);
}
