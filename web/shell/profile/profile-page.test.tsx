// @vitest-environment jsdom
// The profile page and its settings views, the avatar editor's picking and confirming.
import { act } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import type { AppLock } from "../app-lock/use-app-lock";
import { AvatarEditor, type EditorPicture } from "../avatar-editor/AvatarEditor";
import { avatar_errors } from "../avatar-editor/avatar-rules";
import { use_test_root, polyfill_dialogs } from "../../testing/test-root";
import { local_cache_size } from "../../files/local-cache";
import { CACHE_CLEAR_FAILED, DataCacheRow, type DataCacheModel } from "./DataCacheRow";
import { ProfilePage, type ProfilePageProps } from "./ProfilePage";

const view = use_test_root();
const render = (node: React.ReactNode) => act(() => view.root.render(node));
const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

beforeAll(() => {
  polyfill_dialogs();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => ((resolve = done), (reject = fail)));
  return { promise, resolve, reject };
}

const button = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.getAttribute("aria-label") === name || b.textContent?.trim() === name);
const click = (element: Element | undefined) => act(() => (element as HTMLElement).click());

function page_props(over: Partial<ProfilePageProps> = {}): ProfilePageProps {
  const lock = { settings: { enabled: true, minutes: 5 }, locked: false } as unknown as AppLock;
  return {
    page: "settings",
    auth: { sessionId: "s1", user: { id: "u1", username: "", accountNumber: "10001", displayName: "林晓雨", avatarId: 3 } as never },
    signOut: async () => {},
    profile: { profile: { displayName: "林晓雨", avatarId: 3 }, profileAvatar: 3, copiedNumber: false, saveProfile: async () => {}, saveAvatar: async () => {}, copyAccountNumber: async () => {} },
    notifications: { needsHomeScreen: false, enabled: true, busy: false, unavailable: "", configured: true, status: "", showStatus: false, toggle: () => {} },
    privacy: { hideNotificationContent: false, setHideNotificationContent: () => {}, isContentHidden: () => false, unsavedPrivacy: null },
    sound: { soundEnabled: true, setSoundEnabled: () => {} },
    sendKey: { sendWithCtrlEnter: false, setSendWithCtrlEnter: () => {} },
    lock,
    shell: true,
    touchOnly: false,
    cache: { size: async () => 1_536, clear: async () => {} },
    build: { resVersion: "26.2.15", environment: "development", manifestUrl: "" },
    ...over,
  };
}

const row_labels = () => [...view.host.querySelectorAll(".settings-content .settings-row-label, .settings-content .settings-row > .settings-row-label")].map((e) => e.textContent);

describe("profile page", () => {
  it.each([
    [{ shell: true, touchOnly: false }, ["版本信息", "色彩模式", "新消息通知", "隐藏通知内容", "音效", "Ctrl + Enter 发送消息", "禁止接收非图片影音文件", "截屏快捷键", "密码锁定", "数据缓存"]],
    [{ shell: false, touchOnly: true }, ["版本信息", "色彩模式", "新消息通知", "隐藏通知内容", "音效", "禁止接收非图片影音文件", "密码锁定"]],
  ])("lists the settings rows for %o", async (where, labels) => {
    render(<ProfilePage {...page_props(where)} />);
    await flush();
    expect([...new Set(row_labels())]).toEqual(labels);
    const version = button("版本信息26.2.15") ?? view.host.querySelector<HTMLButtonElement>(".settings-version-row")!;
    expect([version.disabled, version.title]).toEqual([true, "开发模式不检查线上更新"]);
    expect(view.host.querySelector(".account-page-title")?.textContent).toBe("设置");
  });

  it("in me mode shows the reconnecting header without the heading, and a missing login name", async () => {
    render(<ProfilePage {...page_props({ page: "me", reconnecting: true })} />);
    const header = view.host.querySelector(".account-page-header")!;
    expect(header.className).toContain("is-reconnecting");
    expect(header.textContent).toBe("正在重连…");
    expect(view.host.querySelector("section")!.getAttribute("aria-label")).toBe("我");
    expect(button("修改登录账号")!.textContent).toBe("未设置登录账号");
    expect([...view.host.querySelectorAll(".settings-account-action .settings-row-label")].map((e) => e.textContent)).toEqual(["表情回应", "修改密码", "密码保护", "管理登录设备", "退出登录"]);
    render(<ProfilePage {...page_props({ page: "me", reconnecting: false })} />);
    expect(view.host.querySelector(".account-page-header")).toBeNull();
  });

  it.each([
    ["confirmed", "退出登录", 1],
    ["cancelled", "取消", 0],
  ])("signs out from the 退出登录 row only when %s", async (_answer, choice, calls) => {
    const signOut = vi.fn(async () => {});
    render(<ProfilePage {...page_props({ page: "me", signOut })} />);
    expect(document.querySelector(".ui-confirm[open]")).toBeNull();
    await click(view.host.querySelector(".settings-logout")!);
    const dialog = document.querySelector(".ui-confirm[open]")!;
    expect(dialog.textContent).toContain("确定退出当前账号吗？");
    expect(signOut).not.toHaveBeenCalled();
    await click([...dialog.querySelectorAll("button")].find((b) => b.textContent?.trim() === choice));
    await flush();
    expect(signOut).toHaveBeenCalledTimes(calls);
    if (calls === 0) expect(document.querySelector(".ui-confirm[open]")).toBeNull();
  });

  it("raises the update check from an enabled version row", async () => {
    const checks = vi.fn();
    window.addEventListener("quorvin-check-update", checks);
    render(<ProfilePage {...page_props({ build: { resVersion: "26.3.1", environment: "production", manifestUrl: "https://u.example/updates/latest.json" } })} />);
    await click(view.host.querySelector(".settings-version-row")!);
    window.removeEventListener("quorvin-check-update", checks);
    expect(checks).toHaveBeenCalledTimes(1);
  });
});

describe("data cache row", () => {
  const row = () => view.host.querySelector<HTMLButtonElement>(".settings-account-action")!;
  const value = () => row().querySelector(".settings-row-value")!.textContent;

  it("drops a late answer once it left, and a shell without the command disables the row", async () => {
    const late = deferred<number | null>();
    const size = vi.fn(() => late.promise);
    render(<DataCacheRow key="a" cache={{ size, clear: async () => {} }} />);
    expect(value()).toBe("计算中…");
    render(<DataCacheRow key="b" cache={{ size: async () => 2_048, clear: async () => {} }} />);
    await flush();
    await act(async () => late.resolve(99));
    expect(value()).toBe("2 KB");
    const missing = () => local_cache_size("u1", { invoke: () => Promise.reject(new Error("Command attachment_cache_size not found")) });
    render(<DataCacheRow key="c" cache={{ size: missing, clear: async () => {} }} />);
    await flush();
    expect([value(), row().disabled]).toEqual(["请更新桌面端", true]);
  });

  it("offers a retry after a failed read, and a failed clear keeps its dialog open with the text", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const size = vi.fn<DataCacheModel["size"]>().mockRejectedValueOnce(new Error("io")).mockResolvedValue(4_096);
    const clearing = deferred<void>();
    const clear = vi.fn(() => clearing.promise);
    render(<DataCacheRow cache={{ size, clear }} />);
    await flush();
    expect(value()).toBe("点击重试");
    await click(row());
    await flush();
    expect([value(), size.mock.calls.length]).toEqual(["4 KB", 2]);
    await click(row());
    const confirm = button("清理缓存")!;
    await click(confirm);
    // The dialog is busy meanwhile; even a click that reaches the button starts no second clear.
    confirm.disabled = false;
    await click(confirm);
    expect(clear).toHaveBeenCalledTimes(1);
    await act(async () => clearing.reject(new Error("busy")));
    await flush();
    expect(document.body.textContent).toContain(CACHE_CLEAR_FAILED);
    expect(button("清理缓存")).toBeDefined();
    expect(size.mock.calls.length).toBe(3);
    vi.restoreAllMocks();
  });
});

describe("avatar editor", () => {
  const picture = (width: number): EditorPicture => ({ width, height: 300, close: vi.fn() }) as unknown as EditorPicture;
  const png = () => {
    const bytes = new Uint8Array(33);
    bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 0, 1, 0x90, 0, 0, 1, 0x2c]);
    return new File([bytes], "a.png", { type: "image/png" });
  };
  const pick = (file: File) =>
    act(async () => {
      const input = document.querySelector<HTMLInputElement>("input[type=file]")!;
      Object.defineProperty(input, "files", { value: [file], configurable: true });
      input.dispatchEvent(new Event("change", { bubbles: true }));
    });

  it("shows only the second of two picks while the first still decodes", async () => {
    const first = deferred<EditorPicture>();
    const second = deferred<EditorPicture>();
    const decode = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    render(<AvatarEditor avatarId={3} currentAvatarId={3} onClose={() => {}} onConfirm={async () => {}} decode={decode} />);
    await pick(png());
    await flush();
    await pick(png());
    await flush();
    const late = picture(400);
    await act(async () => first.resolve(late));
    await act(async () => second.resolve(picture(500)));
    await flush();
    expect(decode).toHaveBeenCalledTimes(2);
    expect(late.close).toHaveBeenCalled();
    expect(document.querySelector(".settings-avatar-crop")).not.toBeNull();
    expect(button("选择自定义头像图片")!.getAttribute("aria-pressed")).toBe("true");
  });

  it.each([
    [1001, "user", "true"],
    [31, "user", "false"],
    [1_073_742_849, "group", "true"],
    [9, "group", "false"],
  ] as const)("opened on avatar %d of a %s shows the custom button pressed: %s", async (id, kind, pressed) => {
    render(<AvatarEditor kind={kind} avatarId={id} currentAvatarId={id} onClose={() => {}} onConfirm={async () => {}} />);
    expect(button("选择自定义头像图片")!.getAttribute("aria-pressed")).toBe(pressed);
  });

  it("keeps confirm disabled on the avatar in use, saves another built-in id, and shows a refusal", async () => {
    const { ApiError } = await import("../../service/client/api-error");
    const confirm = vi.fn().mockRejectedValueOnce(new ApiError(400, "invalid_avatar")).mockResolvedValue(undefined);
    render(<AvatarEditor avatarId={3} currentAvatarId={3} onClose={() => {}} onConfirm={confirm} />);
    expect(button("确定")!.disabled).toBe(true);
    await click(button("选择头像 5"));
    expect(button("确定")!.disabled).toBe(false);
    await click(button("确定"));
    await flush();
    expect(confirm).toHaveBeenCalledWith(5);
    expect(document.body.textContent).toContain(avatar_errors.invalid);
    await pick(new File(["GIF89a"], "a.gif", { type: "image/gif" }));
    await flush();
    expect(document.body.textContent).toContain(avatar_errors.file);
    expect(button("选择头像 5")!.getAttribute("aria-pressed")).toBe("false");
  });
});

it("shows its user texts as written", () => {
  expect(CACHE_CLEAR_FAILED).toBe("未能清理全部缓存，请重试。");
});
