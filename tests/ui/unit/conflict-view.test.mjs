// Pure rules of the conflict view: joining both sides, the base button, which buttons a conflict
// allows, the question before taking a side whole, and the bytes Mark Resolved writes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, ALL_SCRIPTS } from "./page-context.mjs";

const plain = (value) => JSON.parse(JSON.stringify(value));
const page = loadPage(ALL_SCRIPTS);

const text = (fields = {}) => ({
  base: "b\n", ours: "o\n", theirs: "t\n", has_base: true, has_ours: true, has_theirs: true,
  is_binary: false, truncated: false, ...fields,
});

test("Accept Both drops each side's trailing line feeds and ends each side with one", () => {
  const cases = [
    ["a\n\n", "b", "a\nb\n"],
    ["a", "b\n", "a\nb\n"],
    ["a\r\n", "b\r\n\n", "a\r\nb\r\n"],
    ["", "", "\n\n"],
    ["x\n\ny\n", "z\n\n\n", "x\n\ny\nz\n"],
    [null, "b", "\nb\n"],
  ];
  for (const [ours, theirs, joined] of cases) {
    assert.equal(page.call("joinConflictSides", ours, theirs), joined, JSON.stringify([ours, theirs]));
  }
});

test("the base button deletes when the ancestor lacks the file, and Accept Both needs two whole text sides", () => {
  const deleteBase = {
    label: "Delete (Empty Base)",
    title: "The common ancestor has no version of this file; choosing Base deletes it",
  };
  const acceptBase = { label: "Accept Base", title: "Use the common ancestor version of this file" };
  const cases = [
    ["nothing loaded", null, "missing", acceptBase, false],
    ["text", text(), "text", acceptBase, true],
    ["text without base", text({ has_base: false, base: "" }), "text", deleteBase, true],
    ["empty ours text", text({ ours: "" }), "text", acceptBase, true],
    ["theirs deleted", text({ has_theirs: false, theirs: "" }), "text", acceptBase, false],
    ["ours deleted", text({ has_ours: false, ours: "" }), "text", acceptBase, false],
    ["binary", text({ is_binary: true }), "binary", acceptBase, false],
    ["binary without base", text({ is_binary: true, has_base: false }), "binary", deleteBase, false],
    ["truncated", text({ truncated: true }), "truncated", acceptBase, false],
  ];
  for (const [name, data, mode, button, both] of cases) {
    assert.equal(page.call("conflictResolutionMode", data), mode, name);
    assert.deepEqual(plain(page.call("conflictBaseButton", data)), button, name);
    assert.equal(page.call("conflictCanAcceptBoth", data), both, name);
  }
});

test("taking a side whole asks the first matching question", () => {
  const cases = [
    [text({ is_binary: true, has_base: false }), "base",
      "The common ancestor did not contain a.bin. Accepting Base will delete this file. Continue?"],
    [text({ is_binary: true, has_base: false }), "ours", "Resolve binary conflict a.bin by taking the ours version?"],
    [text({ is_binary: true }), "base", "Resolve binary conflict a.bin by taking the base version?"],
    [text({ truncated: true }), "theirs",
      "Resolve large conflict a.bin by taking the complete theirs version? The preview is truncated, but Git will " +
      "preserve the full file from its index stage."],
    [text(), "ours", "Resolve conflict a.bin by taking ours? The other side's changes to this file will be discarded."],
  ];
  for (const [data, side, question] of cases) {
    assert.equal(page.call("conflictSideQuestion", data, "a.bin", side), question);
  }
});

test("Mark Resolved writes an untouched fill byte for byte and keeps CR LF line breaks after edits", () => {
  // `shown` is what a text area makes of the fill: every CR LF and lone CR becomes LF.
  const fill = (value) => ({ text: value, shown: value.replace(/\r\n?/g, "\n") });
  const cases = [
    ["untouched CR LF without final line break", fill("a\r\nb"), "a\nb", "a\r\nb"],
    ["edited CR LF", fill("a\r\nb\r\n"), "a\nX\nb\n", "a\r\nX\r\nb\r\n"],
    ["edited mixed line breaks stay as typed", fill("a\r\nb\n"), "a\nb\nc\n", "a\nb\nc\n"],
    ["edited LF", fill("a\nb\n"), "a\nc\n", "a\nc\n"],
    ["untouched lone CR", fill("a\rb"), "a\nb", "a\rb"],
    ["nothing filled yet", null, "typed\n", "typed\n"],
  ];
  for (const [name, filled, shown, written] of cases) {
    assert.equal(page.call("conflictResultToWrite", filled, shown), written, name);
  }
});

test("Mark Resolved asks first for git's marker lines only: seven marker signs, then a blank or the end", () => {
  const cases = [
    ["a\n<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> topic\n", 2],
    ["=======\n", 1],
    [">>>>>>>", 1],
    ["x\r\n|||||||  base\r\n", 2],
    ["one\n<<<<<<<\ttab\n", 2],
    ["Title\n========\n", 0],
    ["<<<<<<<<< eight\n", 0],
    ["=======x\n", 0],
    ["keep a <<<<<<< b\n  >>>>>>> indented\n", 0],
    ["", 0],
  ];
  for (const [text, line] of cases) {
    assert.equal(page.call("firstConflictMarkerLine", text), line, JSON.stringify(text));
  }
});
