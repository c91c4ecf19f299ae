/** Shown while the real-time channel is being re-established. */
export function ReconnectingStatus() {
  return (
    <span className="reconnecting-status" role="status">
      <span className="reconnecting-dot" aria-hidden="true" />
      正在重连…
    </span>
  );
}
