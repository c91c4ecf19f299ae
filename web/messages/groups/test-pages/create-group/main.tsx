// Test page: signs in to the stand-in named by ?service= as ?account= / ?password= and shows the
// create-group dialog; the new group's id and roster size land in `window.__created`.
import "../../../../shell/styles/index.css";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { createRoot } from "react-dom/client";
import { api_request } from "../../../../service/client/api";
import { fresh_proof, sign_in, type AuthSession } from "../../../../service/client/auth";
import { set_service_base_url } from "../../../../service/client/config";
import { CreateGroupDialog } from "../../CreateGroupDialog";

declare global {
  interface Window {
    __ready: boolean;
    __session: AuthSession;
    __created?: { id: string; members: number };
  }
}

const query = new URLSearchParams(location.search);
set_service_base_url(query.get("service") ?? "http://127.0.0.1:9");

async function start(): Promise<void> {
  const session = await sign_in({
    account: query.get("account") ?? "10001",
    password: query.get("password") ?? "demo-password-1",
    deviceName: "Linux (测试页)",
    platform: "LINUX",
    proof: await fresh_proof(),
  });
  window.__session = session;
  const client = new QueryClient();
  createRoot(document.getElementById("root")!).render(
    <QueryClientProvider client={client}>
      <CreateGroupDialog
        selfUser={session.user}
        sessionId={session.sessionId}
        onClose={() => {}}
        onCreated={async (id) => {
          const roster = (await api_request(`/conversations/${id}/members`, { expectedSessionId: session.sessionId })) as { members: unknown[] };
          window.__created = { id, members: roster.members.length };
        }}
      />
    </QueryClientProvider>,
  );
  window.__ready = true;
}

void start();
