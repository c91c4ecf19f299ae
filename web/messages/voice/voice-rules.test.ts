// The seconds and width of voice bubbles, and the labels of players and uploading bubbles.
import { describe, expect, it } from "vitest";
import { player_failure_text, player_label, uploading_voice_label, voice_bubble_width, voice_seconds_text, type VoiceUploadTask } from "./voice-rules";

describe("voice bubble", () => {
  it.each([
    [75_000, "60″", 260],
    [1200, "2″", 153.2],
    [0, "0″", 148],
    [-5, "0″", 148],
    [59_001, "60″", 260],
    [60_000, "60″", 260],
    [1000, "1″", 150.6],
    [Number.NaN, "0″", 148],
  ])("%d ms shows %s at %d px", (ms, text, width) => {
    expect(voice_seconds_text(ms)).toBe(text);
    expect(voice_bubble_width(ms)).toBeCloseTo(width, 6);
  });

  it.each([
    ["idle", "", "播放语音，3秒"],
    ["playing", "", "停止播放语音，3秒"],
    ["loading", "", "下载中，点击取消加载语音，3秒"],
    ["error", "", "播放语音，3秒"],
    ["error", "文件已过期", "文件已过期"],
  ] as const)("a %s player with message %j reads %s", (state, message, label) => {
    expect(player_label(state, 2500, message)).toBe(label);
  });

  it("names each failure of a player", () => {
    const named = (name: string) => Object.assign(new Error("x"), { name });
    expect(player_failure_text(new Error("文件已过期"), false)).toBe("文件已过期");
    expect(player_failure_text(named("NotAllowedError"), false)).toBe("语音已准备好，请再次点击播放");
    expect(player_failure_text(new DOMException("refused", "NotAllowedError"), false)).toBe("语音已准备好，请再次点击播放");
    expect(player_failure_text(new Error("网络错误"), false)).toBe("语音加载或播放失败，请点击重试");
    expect(player_failure_text("文件已过期", false)).toBe("文件已过期");
    expect(player_failure_text(new Error("文件已过期"), true)).toBe("播放失败，请点击重试");
  });
});

describe("uploading voice bubble", () => {
  const task = (over: Partial<VoiceUploadTask>): VoiceUploadTask => ({ status: "上传中", transferred: 0, size: 0, voiceDurationMs: 3000, ...over });
  it.each([
    [task({ status: "上传中", transferred: 512, size: 1024 }), "发送中，50%"],
    [task({ status: "上传中", transferred: 5, size: 0 }), "发送中，0%"],
    [task({ status: "等待发送" }), "等待发送，0%"],
    [task({ status: "已暂停", transferred: 1, size: 3 }), "发送已暂停，点击继续，33%"],
    [task({ status: "失败", transferred: 2, size: 3 }), "发送失败，点击重试，67%"],
    [task({ status: "失败", transferred: 3, size: 3, error: "网络中断", retryLabel: "点击重新发送" }), "发送失败，点击重新发送，100%：网络中断"],
    [task({ status: "已暂停", error: "网络中断" }), "发送已暂停，点击继续，0%"],
    [task({ status: "上传中", transferred: 2048, size: 1024 }), "发送中，100%"],
  ])("%o reads %s", (t, label) => {
    expect(uploading_voice_label(t)).toBe(label);
  });
});
