// @vitest-environment jsdom
// The invitation card in a bubble: the name as text with the search hit marked, and the way in.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { use_test_root } from "../../testing/test-root";
import { InvitationCard } from "./InvitationCard";

const view = use_test_root();
const card = { token: "AbCdEf_12-34", name: "<b>周末</b>徒步群" };

describe("InvitationCard", () => {
  it("shows the group name as text with the hit marked, and opens the landing with its token", () => {
    const onOpen = vi.fn();
    act(() => view.root.render(<InvitationCard card={card} query="徒步" onOpen={onOpen} />));
    const button = view.host.querySelector("button")!;
    expect(button.textContent).toBe("群聊邀请<b>周末</b>徒步群查看群聊邀请");
    expect(button.querySelector("b")).toBeNull();
    expect([...button.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["徒步"]);
    act(() => button.click());
    expect(onOpen).toHaveBeenCalledWith("AbCdEf_12-34");
  });

  it("is disabled where no landing can open it", () => {
    act(() => view.root.render(<InvitationCard card={card} />));
    expect(view.host.querySelector("button")!.disabled).toBe(true);
    expect(view.host.querySelector("mark")).toBeNull();
  });
});
