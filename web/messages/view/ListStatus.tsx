// The status lines above and below the rows, and the back-to-latest button.
export type PageKind = "initial" | "older" | "newer" | "latest";

export interface ListStatusProps {
  loading: PageKind | null;
  error: PageKind | null;
  showHistoryStart: boolean;
  ready: boolean;
  hasOlder: boolean;
  empty: boolean;
  retryPage: () => void;
}

export function ListStatusAbove({ loading, error, showHistoryStart, ready, hasOlder, empty, retryPage }: ListStatusProps) {
  if (error && error !== "newer") {
    return (
      <button type="button" className="message-list-status is-error" onClick={retryPage}>
        {error === "older" ? "加载更早消息失败，点击重试" : "加载消息失败，点击重试"}
      </button>
    );
  }
  if (loading === "older") return <p className="message-list-status">正在加载更早消息</p>;
  if (loading === "initial") return <p className="message-list-status">正在加载消息</p>;
  if (showHistoryStart && ready && !hasOlder && !empty) return <p className="message-list-status">没有更早消息了</p>;
  return null;
}

export function ListStatusBelow({ loading, error, retryPage }: Pick<ListStatusProps, "loading" | "error" | "retryPage">) {
  if (error === "newer") {
    return (
      <button type="button" className="message-list-status is-error" onClick={retryPage}>
        加载更新消息失败，点击重试
      </button>
    );
  }
  if (loading === "latest") return <p className="message-list-status">正在加载最新消息</p>;
  return null;
}

export function back_to_latest_text(unread: number): string {
  return unread > 0 ? `${unread} 条新消息，回到底部` : "回到底部";
}

export function BackToLatestButton({ unread, disabled, onClick }: { unread: number; disabled: boolean; onClick: () => void }) {
  return (
    <button type="button" className="message-back-to-latest" disabled={disabled} onClick={onClick}>
      {back_to_latest_text(unread)}
    </button>
  );
}
