// The texts of the transfer layer; callers turn them into user texts through `error_text`.

export const transfer_cancelled_text = "传输已取消";
export const transfer_stopped_text = "传输已终止";
export const missing_chunk_url_text = "缺少分片上传或下载地址";
export const upload_timeout_text = "分片上传超时";
export const upload_network_text = "分片上传网络错误";
export const chunk_size_text = "文件分片大小异常，请让发送方重新发送";
export const chunk_unreadable_text = "无法读取文件分片";
export const chunk_missing_text = "下载分块缺失";

export const abort_error = (text: string): DOMException => new DOMException(text, "AbortError");
