// The per-user switch that refuses files other than pictures, audio and video.
import { block_file_receive } from "../file-receive-setting";
import { is_received_media } from "../file-kinds";

export const blocked_title = "文件下载已阻止";
export const blocked_text = "如需下载此文件，请前往设置，手动关闭「禁止接收非图片影音文件」后再试。";
export const blocked_button = "知道了";

/** True when downloading, saving or copying this file must be refused for the user. */
export function is_download_blocked(user_id: string, file: { filename: string; mime: string }): boolean {
  return block_file_receive(user_id) && !is_received_media(file);
}
