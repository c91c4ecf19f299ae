/** A refusal with its HTTP status, error code and the service's own wording. */
export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message?: string,
  ) {
    super(message ?? code);
  }
}

export const unauthorized = () => new ApiError(401, "unauthorized", "登录已失效，请重新登录");
export const badRequest = (code: string, message?: string) => new ApiError(400, code, message);
export const notFound = (code = "not_found", message = "资源不存在") => new ApiError(404, code, message);
export const forbidden = (code = "forbidden", message = "无权访问") => new ApiError(403, code, message);
export const conflict = (code: string, message?: string) => new ApiError(409, code, message);
