// The interface's one way to call the service.
import { request_api, type RequestOptions } from "./api-core";
import { refresh_session } from "./auth";

export type { RequestOptions } from "./api-core";

/** Calls the service; an authenticated call that meets a 401 refreshes once and is sent again. */
export function api_request(path: string, options: RequestOptions = {}): Promise<unknown> {
  return request_api(path, options, () => refresh_session());
}

/** The same call without the refresh step: a 401 fails at once with "unauthorized". */
export function api_request_without_refresh(path: string, options: RequestOptions = {}): Promise<unknown> {
  return request_api(path, options, null);
}
