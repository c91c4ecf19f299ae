// Review scene of the retention setting: its sheet over the signed-in layout, loaded with "1天"
// as the saved value from a scripted service. Never shipped.
import { RetentionSheet } from "../messages/retention/RetentionSetting";
import { Shell } from "./ConversationScene";

const nothing = () => {};

/** Answers the setting's load with "1d" and every save or apply at once. */
const request = async (path: string, call: { method?: string }) => {
  if (call.method === "POST") return { appliedCount: 12 };
  if (call.method === "PUT") return { retention: "1d" };
  return path.startsWith("/message-retention/") ? { retention: "1d" } : null;
};

export function RetentionScene() {
  return (
    <Shell selected="c2">
      <RetentionSheet open onClose={nothing} kind="CONTACT" targetId="u2" title="自动删除与该联系人的记录" request={request} />
    </Shell>
  );
}
