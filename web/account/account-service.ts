// The service calls of the account dialogs, replaceable as a whole (review scenes, tests).
import { createContext } from "react";
import { api_request } from "../service/client/api";
import { server_now } from "../service/client/clock";

/** An authenticated service call; the reply's parsed body, or an `ApiError`. */
export type AccountRequest = (path: string, options?: { method?: "PUT"; body?: unknown }) => Promise<unknown>;

export interface AccountService {
  request: AccountRequest;
  /** The service's clock in milliseconds since the epoch. */
  now(): number;
}

export const service_account_calls: AccountService = {
  request: (path, options) => api_request(path, options ?? {}),
  now: server_now,
};

export const AccountServiceContext = createContext<AccountService>(service_account_calls);
