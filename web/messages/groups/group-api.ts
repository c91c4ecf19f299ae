// The group service calls, all under the session guard. Replies are checked where the panel
// relies on their fields.
import { api_request } from "../../service/client/api";
import { ApiError } from "../../service/client/api-error";
import { is_valid_id } from "../../service/client/ids";
import { with_timeout } from "../../service/client/timeout";

export const GROUP_REQUEST_TIMEOUT_MS = 15_000;

export type GroupSettingsPatch =
  | { memberContactRestricted: boolean }
  | { fileSharingRestricted: boolean }
  | { inviteApprovalRequired: boolean }
  | { name: string }
  | { avatarId: number }
  | { avatarJpeg: string };

const group_path = (id: string) => `/conversations/${encodeURIComponent(id)}`;
const muted_until = (reply: unknown): string | null => {
  const value = (reply as { mutedUntil?: unknown } | null)?.mutedUntil;
  return typeof value === "string" ? value : null;
};

/** The calls of one session; each fails with the service's error. */
export function group_api(session_id: string) {
  const call = async (path: string, method: string, body?: unknown): Promise<unknown> => {
    const timeout = with_timeout(GROUP_REQUEST_TIMEOUT_MS);
    try {
      return await api_request(path, { method, ...(body === undefined ? {} : { body }), signal: timeout.signal, expectedSessionId: session_id });
    } finally {
      timeout.dispose();
    }
  };
  return {
    create: async (name: string, avatarId: number, memberUserIds: string[]): Promise<string> => {
      const reply = (await call("/conversations/groups", "POST", { name, avatarId, memberUserIds })) as { id?: unknown } | null;
      if (!is_valid_id(reply?.id)) throw new ApiError(500, "invalid_reply");
      return reply!.id as string;
    },
    groupMute: async (id: string): Promise<string | null> => muted_until(await call(`${group_path(id)}/mute`, "GET")),
    setGroupMute: async (id: string, durationSeconds: number): Promise<string | null> => muted_until(await call(`${group_path(id)}/mute`, "PUT", { durationSeconds })),
    patchGroup: async (id: string, patch: GroupSettingsPatch): Promise<{ avatarId?: number }> => {
      const reply = (await call(`${group_path(id)}/group`, "PATCH", patch)) as { avatarId?: unknown } | null;
      return typeof reply?.avatarId === "number" ? { avatarId: reply.avatarId } : {};
    },
    setNickname: async (id: string, nickname: string): Promise<string> => {
      const reply = (await call(`${group_path(id)}/members/me/nickname`, "PUT", { nickname })) as { nickname?: unknown } | null;
      return typeof reply?.nickname === "string" ? reply.nickname : nickname;
    },
    addMembers: async (id: string, userIds: string[]): Promise<boolean> => {
      const reply = (await call(`${group_path(id)}/members`, "POST", { userIds })) as { pending?: unknown } | null;
      return reply?.pending === true;
    },
    removeMember: (id: string, userId: string) => call(`${group_path(id)}/members/${encodeURIComponent(userId)}`, "DELETE"),
    muteMember: (id: string, userId: string, durationSeconds: number) =>
      call(`${group_path(id)}/members/${encodeURIComponent(userId)}/mute`, "PUT", { durationSeconds }),
    transferOwner: (id: string, userId: string) => call(`${group_path(id)}/owner`, "POST", { userId }),
    setAdmin: (id: string, userId: string, admin: boolean) => call(`${group_path(id)}/admins`, "PATCH", { userId, admin }),
    reviewJoin: (id: string, userId: string, approve: boolean) => call(`${group_path(id)}/join-requests`, "POST", { userId, approve }),
    leave: (id: string) => call(`${group_path(id)}/leave`, "POST"),
    dissolve: (id: string) => call(group_path(id), "DELETE"),
  };
}

export type GroupApi = ReturnType<typeof group_api>;
