// The messages between the page and the digest worker.
export const CHANGED_TEXT = "原文件内容已变化，请重新选择原文件";

export interface DigestRequest {
  id: number;
  file: Blob;
}

export type DigestReply = { id: number; digest: Uint8Array } | { id: number; error: string };
