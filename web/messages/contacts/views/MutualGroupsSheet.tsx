// The groups shared with a user: waiting while offline, loading, failed with a retry, none, or
// the list; choosing one opens that group's conversation, one opening at a time.
import { useQuery, type UseQueryResult } from "@tanstack/react-query";
import { useRef, useState } from "react";
import { GroupAvatarImage } from "../../../avatars/AvatarImage";
import { ApiError } from "../../../service/client/api-error";
import { Button, EmptyState, Modal, Notice } from "../../../ui";
import { use_query_client_or_idle } from "../../view/use-group-roster";
import { mutual_groups_query, type MutualGroup } from "../contacts-api";

export const mutual_texts = {
  title: "共同的群聊",
  offline: "网络连接暂不可用，恢复后会自动加载。",
  loading: "正在加载共同群聊…",
  failed: "无法加载共同群聊。",
  retry: "重试",
  none: "暂无共同群聊",
  gone: "该共同群聊已不可用。",
  open_failed: "无法打开群聊，请稍后重试。",
} as const;

export interface MutualGroups {
  query: UseQueryResult<MutualGroup[]>;
  /** Offline: the query waits for the connection. */
  paused: boolean;
}

export function use_mutual_groups(user_id: string, other_id: string, session_id: string | null, enabled: boolean, online: boolean): MutualGroups {
  const { client } = use_query_client_or_idle();
  const query = useQuery({ ...mutual_groups_query(user_id, other_id, session_id), enabled: enabled && online }, client);
  return { query, paused: query.data === undefined && (!online || query.fetchStatus === "paused") };
}

export interface MutualGroupsSheetProps {
  mutual: MutualGroups;
  peerId: string;
  onOpenGroupChat?: (conversationId: string, peerId: string, signal?: AbortSignal) => Promise<void>;
  onClose: () => void;
}

export function MutualGroupsSheet({ mutual, peerId, onOpenGroupChat, onClose }: MutualGroupsSheetProps) {
  const { query, paused } = mutual;
  const [error, set_error] = useState("");
  const [opening, set_opening] = useState<string | null>(null);
  const busy = useRef(false);

  const open = async (group: MutualGroup) => {
    if (busy.current || !onOpenGroupChat) return;
    busy.current = true;
    set_opening(group.id);
    set_error("");
    try {
      await onOpenGroupChat(group.id, peerId);
      onClose();
    } catch (e) {
      if (e instanceof ApiError && e.code === "conversation_not_found") {
        set_error(mutual_texts.gone);
        void query.refetch();
      } else {
        set_error(mutual_texts.open_failed);
      }
    } finally {
      busy.current = false;
      set_opening(null);
    }
  };

  let content;
  if (paused) content = <EmptyState title={mutual_texts.offline} />;
  else if (query.isError && query.data === undefined)
    content = (
      <div className="mutual-groups-failed">
        <Notice tone="danger">{mutual_texts.failed}</Notice>
        <Button variant="secondary" onClick={() => void query.refetch()}>
          {mutual_texts.retry}
        </Button>
      </div>
    );
  else if (query.data === undefined) content = <p className="mutual-groups-loading">{mutual_texts.loading}</p>;
  else if (query.data.length === 0) content = <EmptyState title={mutual_texts.none} />;
  else
    content = (
      <ul className="mutual-groups-list">
        {query.data.map((group) => (
          <li key={group.id}>
            <button type="button" className="mutual-groups-item" disabled={opening !== null} aria-busy={opening === group.id || undefined} onClick={() => void open(group)}>
              <GroupAvatarImage className="mutual-groups-avatar" avatarId={group.avatarId} alt="" />
              <span className="mutual-groups-name">{group.name}</span>
            </button>
          </li>
        ))}
      </ul>
    );

  return (
    <Modal title={mutual_texts.title} size="narrow" mobile="sheet" className="mutual-groups-sheet" onClose={onClose}>
      {error !== "" && <Notice tone="danger">{error}</Notice>}
      {content}
    </Modal>
  );
}
