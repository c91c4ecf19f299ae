// Benchmark pages outside the web project mount the member directory through this module, so that
// React resolves from the web project. Never shipped.
import { createRoot } from "react-dom/client";
import { GroupMemberDirectory, type GroupMemberDirectoryProps } from "../GroupMemberDirectory";

/** Renders the directory into `element` (React schedules the render); answers its unmount. */
export function mount_member_directory(element: HTMLElement, props: GroupMemberDirectoryProps): () => void {
  const root = createRoot(element);
  root.render(<GroupMemberDirectory {...props} />);
  return () => root.unmount();
}
