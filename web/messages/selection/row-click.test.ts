// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { row_click_toggles } from "./selection-rules";

function row(): HTMLElement {
  document.body.innerHTML = `<article id="row"><span id="text">你好</span><button id="btn"><span id="icon">x</span></button><a id="link" href="#">链接</a><label id="check"><input type="checkbox" /></label><div id="slider" role="slider"></div></article><p id="outside">外面</p>`;
  return document.getElementById("row")!;
}
const click = (target: Element, button = 0, trusted = true) => ({ button, isTrusted: trusted, target }) as unknown as MouseEvent;

afterEach(() => {
  window.getSelection()?.removeAllRanges();
  document.body.innerHTML = "";
});

describe("a click on a row in selection mode", () => {
  it.each([
    ["plain text of the row", "text", 0, true, false, true],
    ["an icon inside a button", "icon", 0, true, false, false],
    ["a link", "link", 0, true, false, false],
    ["the check box's label", "check", 0, true, false, false],
    ["an element with the slider role", "slider", 0, true, false, false],
    ["a secondary button", "text", 2, true, false, false],
    ["a click made by a script", "text", 0, false, false, false],
    ["while a task runs", "text", 0, true, true, false],
  ])("%s", (_, id, button, trusted, busy, expected) => {
    const r = row();
    expect(row_click_toggles(click(document.getElementById(id)!, button, trusted), r, busy)).toBe(expected);
  });

  it("ending a text selection over the row does not toggle it; one elsewhere does not matter", () => {
    const r = row();
    const range = document.createRange();
    range.selectNodeContents(document.getElementById("text")!);
    window.getSelection()!.addRange(range);
    expect(row_click_toggles(click(document.getElementById("text")!), r, false)).toBe(false);
    window.getSelection()!.removeAllRanges();
    const elsewhere = document.createRange();
    elsewhere.selectNodeContents(document.getElementById("outside")!);
    window.getSelection()!.addRange(elsewhere);
    expect(row_click_toggles(click(document.getElementById("text")!), r, false)).toBe(true);
  });
});
