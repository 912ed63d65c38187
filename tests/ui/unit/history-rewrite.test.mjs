import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page-context.mjs";

// Results made in the page's realm, as plain values of this one.
const plain = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
const page = loadPage(["core.js", "repo-branch.js", "commits-history.js"]);

test("a rebase plan is refused for a squashed or fixed-up first kept row and for blank rewords", () => {
  const op = (action, message = null) => ({ commit_hash: "c", action, message });
  const firstKept = "The first kept commit cannot be squashed or fixed up";
  const blankReword = "Enter a non-empty message for every reworded commit";
  const cases = [
    ["picks only", [op("pick"), op("pick")], null],
    ["squash and fixup below a pick", [op("pick"), op("squash"), op("fixup")], null],
    ["drops only", [op("drop"), op("drop")], null],
    ["empty todo", [], null],
    ["first row squash", [op("squash"), op("pick")], firstKept],
    ["fixup after drops", [op("drop"), op("drop"), op("fixup"), op("pick")], firstKept],
    ["fixup moved below a pick, after drops", [op("drop"), op("pick"), op("fixup")], null],
    ["reword with a message", [op("reword", "New text")], null],
    ["reword with an empty message", [op("pick"), op("reword", "")], blankReword],
    ["both faults: the order rule first", [op("fixup"), op("reword", "")], firstKept],
  ];
  for (const [name, operations, expected] of cases) {
    assert.equal(page.call("rebasePlanError", operations), expected, name);
  }
});

test("a rebase operation carries the trimmed message for a reword and null otherwise", () => {
  const cases = [
    ["reword", "  Better words \n", "Better words"],
    ["reword", "   ", ""],
    ["reword", undefined, ""],
    ["pick", "kept from an earlier reword", null],
    ["drop", "x", null],
    ["squash", "x", null],
  ];
  for (const [action, text, message] of cases) {
    assert.deepEqual(plain(page.call("rebaseOperation", "abc", action, text)), { commit_hash: "abc", action, message }, action);
  }
});

test("a mainline answer is read from its leading digits and must name a parent", () => {
  const cases = [
    ["1", 3, { mainline: 1 }],
    [" 3 ", 3, { mainline: 3 }],
    ["2b", 3, { mainline: 2 }],
    ["+2", 2, { mainline: 2 }],
    ["0", 3, { error: "Choose a parent number from 1 to 3." }],
    ["4", 3, { error: "Choose a parent number from 1 to 3." }],
    ["x", 3, { error: "Choose a parent number from 1 to 3." }],
    ["-1", 3, { error: "Choose a parent number from 1 to 3." }],
    ["", 2, { error: "Choose a parent number from 1 to 2." }],
    ["3", 2, { error: "Choose a parent number from 1 to 2." }],
    [null, 2, { stop: true }],
  ];
  for (const [answer, count, expected] of cases) {
    assert.deepEqual(plain(page.call("mainlineChoice", answer, count)), expected, JSON.stringify(answer));
  }
});

test("the mainline prompt lists each parent by number and its first 12 digits", () => {
  const parents = ["a".repeat(40), "b".repeat(40), "0123456789abcdef".repeat(2)];
  assert.equal(
    page.call("mainlinePromptText", "Pick one:", parents),
    "Pick one:\n1: aaaaaaaaaaaa\n2: bbbbbbbbbbbb\n3: 0123456789ab",
  );
});

test("a merge mode answer is trimmed and lower-cased; other words and blanks are refused", () => {
  const refused = { error: 'Enter "ff", "no-ff", or "squash" to choose a merge mode.' };
  const cases = [
    ["ff", { mode: "ff" }],
    [" NO-FF ", { mode: "no-ff" }],
    ["No-Ff", { mode: "no-ff" }],
    ["Squash", { mode: "squash" }],
    ["fast", refused],
    ["noff", refused],
    ["", refused],
    ["  ", refused],
    [null, { stop: true }],
  ];
  for (const [answer, expected] of cases) {
    assert.deepEqual(plain(page.call("mergeModeChoice", answer)), expected, JSON.stringify(answer));
  }
});

test("a bisect step answer names one of four commands; blanks stop and other words are refused", () => {
  const refused = { error: "Choose G (good), B (bad), S (skip), or R (reset)." };
  const cases = [
    ["g", { command: "bisect_mark", args: { good: true } }],
    [" Good ", { command: "bisect_mark", args: { good: true } }],
    ["G", { command: "bisect_mark", args: { good: true } }],
    ["b", { command: "bisect_mark", args: { good: false } }],
    ["BAD", { command: "bisect_mark", args: { good: false } }],
    ["s", { command: "bisect_skip", args: {} }],
    ["skip", { command: "bisect_skip", args: {} }],
    ["r", { command: "bisect_reset", args: {} }],
    ["Reset", { command: "bisect_reset", args: {} }],
    ["goodx", refused],
    ["x", refused],
    ["toString", refused],
    ["", { stop: true }],
    ["   ", { stop: true }],
    [null, { stop: true }],
  ];
  for (const [answer, expected] of cases) {
    assert.deepEqual(plain(page.call("bisectStepChoice", answer)), expected, JSON.stringify(answer));
  }
});

test("a bisect summary keeps the last two non-empty lines joined by a blank", () => {
  const cases = [
    ["one\ntwo\nthree", "two three"],
    ["Bisecting: 3 revisions left\n\n[abc] Commit 4\n", "Bisecting: 3 revisions left [abc] Commit 4"],
    ["single", "single"],
    ["", "Bisect updated"],
    ["\n\n", "Bisect updated"],
    [null, "Bisect updated"],
  ];
  for (const [answer, expected] of cases) {
    assert.equal(page.call("bisectSummary", answer), expected, JSON.stringify(answer));
  }
});

test("a stop at conflicts is told by the word conflict in any letter case", () => {
  const cases = [
    ["Rebase stopped at a conflict. Resolve and stage the files, then Continue Operation or Abort Operation.", true],
    ["Merge produced conflicts: resolve them and commit, or use Abort operation to reset to HEAD", true],
    ["CONFLICT (content): Merge conflict in a.txt", true],
    ["Commit or stash local changes before starting bisect", false],
  ];
  for (const [message, expected] of cases) assert.equal(page.call("isConflictStop", message), expected, message);
});
