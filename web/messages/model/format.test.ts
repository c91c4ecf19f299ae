import { describe, expect, it } from "vitest";
import { error_text } from "./error-text";
import { truncate_middle } from "./format";

describe("truncate_middle", () => {
  it.each([
    ["short text stays", "报告.pdf", 40, "报告.pdf"],
    ["exactly max stays", "a".repeat(40), 40, "a".repeat(40)],
    ["cut in code points, emoji kept whole", "😀".repeat(20) + "中" + "🎉".repeat(20), 11, "😀😀😀😀...🎉🎉🎉🎉"],
    ["at least one point each side", "abcdef", 4, "a...f"],
  ])("%s", (_, text, max, expected) => expect(truncate_middle(text, max)).toBe(expected));
});

describe("error_text", () => {
  const operation_error = Object.assign(new Error("The operation failed for an operation-specific reason"), { name: "OperationError" });
  it.each([
    ["group_file_sharing_restricted", "本群仅允许普通成员分享图片、音频和视频"],
    ["file_too_large", "单个文件不能超过 1GB（1024MiB），请选择较小的文件"],
    ["upload_expired", "上传任务已超过24小时未续传，请重新上传文件"],
    ["file_expired", "文件已到期或被删除，无法继续访问"],
    ["文件完整性校验失败", "文件已损坏，请让发送方重新发送"],
    [operation_error, "文件已损坏，请让发送方重新发送"],
    ["quote_unavailable", "引用的原消息已撤回或不可访问，请取消引用后重新发送"],
    ["chunk too small", "文件分片不完整，请让发送方重新发送"],
    [new Error("OperationError in chunk 3"), "文件分片不完整，请让发送方重新发送"],
    [new TypeError("Failed to fetch"), "网络连接失败，请检查网络后重试"],
    ["HTTP_502", "文件服务请求失败，请重新登录后重试"],
    ["unauthorized", "文件服务请求失败，请重新登录后重试"],
    [new Error("已置顶的消息不能删除"), "已置顶的消息不能删除"],
    ["constructor", "回退"],
    ["something else", "回退"],
    [null, "回退"],
    [{ message: 42 }, "回退"],
  ])("%s → %s", (error, text) => expect(error_text(error, "回退")).toBe(text));
});
