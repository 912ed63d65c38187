// Pure functions of the changes pages: status counting and grouping, the new-file preview hunk,
// the commit message split, and the AI commit prompt and reply handling.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, ALL_SCRIPTS } from "./page-context.mjs";

const plain = (value) => JSON.parse(JSON.stringify(value));
const page = loadPage(ALL_SCRIPTS);

test("status rows are counted as M, A or D for the status bar", () => {
  const cases = [
    ["wt_modified", "M"], ["index_modified", "M"], ["wt_renamed", "M"], ["index_renamed", "M"],
    ["wt_typechanged", "M"], ["untracked", "A"], ["index_added", "A"], ["index_deleted", "D"],
    ["wt_deleted", "D"], ["conflict", null],
  ];
  for (const [type, letter] of cases) {
    const counts = plain(page.call("statusCounts", [{ path: "f", type, kind: "file" }]));
    const expected = { M: 0, A: 0, D: 0 };
    if (letter) expected[letter] = 1;
    assert.deepEqual(counts, expected, type);
  }
});

test("status rows split into lists, and rows group by folder in plain string order", () => {
  const rows = [
    { path: "b.txt", type: "index_modified", kind: "file" },
    { path: "b.txt", type: "wt_modified", kind: "file" },
    { path: "c.txt", type: "conflict", kind: "file" },
  ];
  const lists = plain(page.call("splitStatusRows", rows));
  assert.deepEqual(lists.staged.map((r) => r.type), ["index_modified"]);
  assert.deepEqual(lists.unstaged.map((r) => r.type), ["wt_modified"]);
  assert.deepEqual(lists.conflicts.map((r) => r.path), ["c.txt"]);

  const groups = plain(page.call("groupFilesByDirectory", [
    { path: "src/z.c", type: "wt_modified" },
    { path: "build/", type: "untracked" },
    { path: "Src/a.c", type: "wt_modified" },
    { path: "top.txt", type: "wt_modified" },
    { path: "/odd", type: "wt_modified" },
    { path: "src/a.c", type: "wt_modified" },
  ]));
  assert.deepEqual(groups.map((g) => [g.directory, g.rows.map((r) => r.filename)]), [
    [".", ["build", "top.txt", "/odd"]],
    ["Src", ["a.c"]],
    ["src", ["z.c", "a.c"]],
  ]);
});

test("a new file's preview is one new-file hunk whose lines keep their line endings", () => {
  const cases = [
    ["a\nb\n", "@@ -0,0 +1,3 @@", ["a\n", "b\n", ""]],
    ["a\r\nb\r\n", "@@ -0,0 +1,3 @@", ["a\r\n", "b\r\n", ""]],
    ["a\nb", "@@ -0,0 +1,2 @@", ["a\n", "b"]],
    ["", "@@ -0,0 +1,1 @@", [""]],
  ];
  for (const [text, header, contents] of cases) {
    const hunk = plain(page.call("newFileHunk", text));
    assert.equal(hunk.header, header, JSON.stringify(text));
    assert.equal(hunk.is_new_file, true);
    assert.deepEqual([hunk.old_start, hunk.old_lines, hunk.new_start, hunk.new_lines], [0, 0, 1, contents.length]);
    assert.deepEqual(hunk.lines.map((l) => l.content), contents);
    assert.deepEqual(hunk.lines.map((l) => [l.line_type, l.old_line_number, l.new_line_number]),
      contents.map((_, i) => ["add", null, i + 1]));
  }
});

test("whole-file actions send a rename's source and destination once each", () => {
  const cases = [
    [{ path: "b.txt", old_path: "a.txt" }, ["a.txt", "b.txt"]],
    [{ path: "b.txt", old_path: null }, ["b.txt"]],
    [{ path: "b.txt", old_path: "b.txt" }, ["b.txt"]],
  ];
  for (const [file, paths] of cases) assert.deepEqual(plain(page.call("fileActionPaths", file)), paths);
});

test("a commit message splits at its first blank line", () => {
  const cases = [
    ["Subject only", "Subject only", ""],
    ["Subject\n\nBody line\nmore", "Subject", "Body line\nmore"],
    ["Subject\n  \n\n  Body\n\nPara 2", "Subject", "Body\n\nPara 2"],
    ["Subject\r\n\r\nBody", "Subject", "Body"],
    ["One\nTwo", "One\nTwo", ""],
  ];
  for (const [message, summary, description] of cases) {
    assert.deepEqual(plain(page.call("splitCommitMessage", message)), { summary, description }, message);
  }
});

const hunkOf = (lines) => ({
  header: "@@ -1,1 +1,2 @@",
  lines: lines.map(([type, content]) => ({ line_type: type, content })),
});

test("staged file diffs give the prompt's change types and diff text", () => {
  const types = [["added", "added"], ["untracked", "added"], ["modified", "modified"], ["deleted", "deleted"],
    ["renamed", "renamed"], ["copied", "other"], ["typechanged", "other"]];
  for (const [status, type] of types) assert.equal(page.call("commitChangeType", { status }), type, status);

  const text = page.call("commitDiffText", {
    hunks: [hunkOf([["context", "a\n"], ["del", "b\r\n"], ["add", "B\n"], ["add", "end"]])],
  });
  assert.equal(text, "@@ -1,1 +1,2 @@\n a\n-b\n+B\n+end");
});

test("the commit prompt lists the staged files by change type and category", () => {
  const files = [
    { path: "src/app.js", type: "modified", diff: "@@ -1 +1 @@\n+function run() {\n+import x from 'y'\n-function old() {}" },
    { path: "README.md", type: "added", diff: "+# Title" },
    { path: "tests/app.test.js", type: "deleted", diff: "-it('works')" },
    { path: "assets/logo.png", type: "renamed", diff: "" },
    { path: "styles/main.css", type: "other", diff: "+class Foo {}" },
  ];
  const lines = page.call("buildCommitPrompt", files).split("\n");
  const at = (first) => lines.indexOf(first);
  const overview = lines.slice(at("**Files Changed:** 5"), at("**Files Changed:** 5") + 5);
  assert.deepEqual(overview, ["**Files Changed:** 5", "- Added: 1", "- Modified: 1", "- Deleted: 1", "- Renamed: 1"]);
  const categories = lines.slice(at("**File Categories:**") + 1, at("**File Categories:**") + 7);
  assert.deepEqual(categories, [
    "- Source code: src/app.js, tests/app.test.js",
    "- Tests: tests/app.test.js",
    "",
    "- Documentation: README.md",
    "- Styles: styles/main.css",
    "- Assets: assets/logo.png",
  ]);
  const patterns = lines.slice(at("**Code Patterns Detected:**") + 1, at("**Code Patterns Detected:**") + 9);
  assert.deepEqual(patterns, [
    "- 1 new function(s) added",
    "- 1 new class/interface(s) added",
    "",
    "",
    "- 1 new import(s)",
    "- 1 function(s) removed",
    "- Files have been deleted",
    "- Files have been renamed/moved",
  ]);
  assert.ok(lines.includes("FILE: src/app.js (MODIFIED)"));
  assert.ok(lines.includes("KEY CHANGES: 1 new function(s), removed 1 function(s)"));
  assert.ok(lines.includes("FILE: styles/main.css (MODIFIED)"));
  assert.ok(lines.includes("FILE: assets/logo.png (RENAMED)"));
  assert.equal(lines[lines.indexOf("FILE: assets/logo.png (RENAMED)") + 1], "KEY CHANGES: various modifications");
  assert.ok(lines.includes("1. **Understand the Intent**: "));
  assert.ok(lines.includes('  "description": "Detailed explanation...\\n\\n- Change detail 1\\n- Change detail 2",'));
  assert.equal(lines.at(-1), '- "breaking": true only if this breaks backward compatibility');
});

test("the commit prompt details ten files, cuts long diffs and counts the rest", () => {
  const files = Array.from({ length: 11 }, (_, i) => ({ path: `f${i}.txt`, type: "modified", diff: "+x" }));
  files[0].diff = "+" + "y".repeat(1199);
  const prompt = page.call("buildCommitPrompt", files);
  assert.ok(prompt.includes("```diff\n+" + "y".repeat(999) + "\n... (truncated)\n```"));
  assert.ok(prompt.includes("FILE: f9.txt (MODIFIED)"));
  assert.ok(!prompt.includes("FILE: f10.txt"));
  assert.ok(prompt.includes("```\n\n---\n\nFILE: f1.txt (MODIFIED)"));
  assert.ok(prompt.includes("```\n\n... and 1 more files\n\n## ANALYSIS INSTRUCTIONS"));
  const ten = page.call("buildCommitPrompt", files.slice(0, 10));
  assert.ok(ten.includes("```\n\n\n## ANALYSIS INSTRUCTIONS"));
});

test("model replies are read as JSON, from a fenced block, or line by line", () => {
  const cases = [
    ['{"summary":"feat: a","description":"d"}', "feat: a", "d"],
    ['```json\n{"summary":"fix: b","description":""}\n```', "fix: b", ""],
    ['Here you go: {"summary":"docs: c"} hope it helps', "docs: c", undefined],
    ["Some intro\nfix(ui): repair the button\nmore detail", "fix(ui): repair the button",
      "fix(ui): repair the button\nmore detail"],
    ["## * Update the readme\nline two", "Update the readme", "line two"],
    ["\n  \n\n", "Update files", ""],
    ["{not json}", "{not json}", ""],
  ];
  for (const [content, summary, description] of cases) {
    const result = plain(page.call("parseCommitReply", content));
    assert.equal(result.summary, summary, content);
    assert.equal(result.description, description, content);
  }
  assert.equal(plain(page.call("parseCommitReply", "x".repeat(100))).summary.length, 72);
});

test("a proposed split fills the description with its suggestions", () => {
  const description = page.call("commitDescriptionFrom", {
    description: "Main change",
    shouldSplit: true,
    splitReason: "Unrelated areas",
    suggestions: [
      { files: ["a.js", "b.js"], summary: "feat: a", description: "Together" },
      { files: [], summary: "style: b" },
    ],
  });
  assert.equal(description, "💡 Why split: Unrelated areas\n\nMain change\n\n" +
    "⚠️ AI recommends splitting into 2 commits:\n\n" +
    "[1] feat: a\n   Files: a.js, b.js\n   Together\n\n[2] style: b\n   Files: various files");
  assert.equal(page.call("commitDescriptionFrom", { description: "Only", shouldSplit: true, suggestions: [] }), "Only");
  assert.equal(page.call("commitDescriptionFrom", { shouldSplit: false }), "");
});

test("generation failures are named by their cause", () => {
  const cases = [
    ["Failed to verify model x", "Ollama is not running. Please start it first: ollama serve"],
    ["connect: Connection refused", "AI backend not available. Please start the Python server: ./scripts/dev.sh"],
    ["AI backend returned 500 Internal Server Error: Boom", "Failed to generate commit message: ai backend returned 500 internal server error: boom"],
  ];
  for (const [error, message] of cases) assert.equal(page.call("generationFailureMessage", error), message);
  assert.equal(page.run('generationFailureMessage(new Error("Bad Thing"))'), "Failed to generate commit message: Bad Thing");
});

// A numbered hunk from "type text" entries: " " context, "+" add, "-" del, numbered from the starts.
function numberedHunk(oldStart, newStart, entries) {
  let oldNo = oldStart;
  let newNo = newStart;
  const lines = entries.map((entry) => {
    const type = entry[0] === "+" ? "add" : entry[0] === "-" ? "del" : "context";
    const line = { line_type: type, content: entry.slice(2) + "\n", old_line_number: null, new_line_number: null };
    if (type !== "add") line.old_line_number = oldNo++;
    if (type !== "del") line.new_line_number = newNo++;
    return line;
  });
  return {
    old_start: oldStart, new_start: newStart, lines,
    old_lines: lines.filter((l) => l.line_type !== "add").length,
    new_lines: lines.filter((l) => l.line_type !== "del").length,
  };
}

test("a line ticked on an older diff is found again in the diff as it is now, by its place on the side staging leaves alone", () => {
  // Unstaged: the index is a b c d e f, the working tree a b X c D e Y f. Staging X adds a line
  // to the index, which moves every later line's number there but none in the working tree.
  const unstagedBefore = numberedHunk(1, 1, ["  a", "  b", "+ X", "  c", "- d", "+ D", "  e", "+ Y", "  f"]);
  const unstagedAfter = numberedHunk(2, 2, ["  b", "  X", "  c", "- d", "+ D", "  e", "+ Y", "  f"]);
  // Staged: HEAD is a b c d, the index a P b c Q. Unstaging P leaves HEAD's numbers alone.
  const stagedBefore = numberedHunk(1, 1, ["  a", "+ P", "  b", "  c", "- d", "+ Q"]);
  const stagedAfter = numberedHunk(1, 1, ["  a", "  b", "  c", "- d", "+ Q"]);
  // Two equal deleted lines before one working-tree line are told apart by their order.
  const twins = numberedHunk(1, 1, ["  a", "- z", "- z", "  b"]);
  const cases = [
    // [name, drawn hunk, ticked index, staged, hunks now, expected index now (-1: gone)]
    ["an added line after a staged one", unstagedBefore, 7, false, [unstagedAfter], 6],
    ["a deleted line after a staged one", unstagedBefore, 4, false, [unstagedAfter], 3],
    ["its replacement", unstagedBefore, 5, false, [unstagedAfter], 4],
    ["an added line after an unstaged one", stagedBefore, 5, true, [stagedAfter], 4],
    ["a deleted line after an unstaged one", stagedBefore, 4, true, [stagedAfter], 3],
    ["the first of two equal deleted lines", twins, 1, false, [twins], 1],
    ["the second of two equal deleted lines", twins, 2, false, [twins], 2],
    ["a line staged meanwhile is no longer there", unstagedBefore, 2, false, [unstagedAfter], -1],
    ["a context line names nothing", unstagedBefore, 0, false, [unstagedBefore], -1],
  ];
  for (const [name, drawn, index, staged, now, expected] of cases) {
    const anchor = page.call("diffLineAnchor", drawn, index, staged);
    const found = page.call("findDiffLine", now, anchor, staged);
    assert.equal(found ? found.lineIndex : -1, expected, name);
    if (found) assert.equal(found.hunk.lines[found.lineIndex].content, drawn.lines[index].content, name);
  }
});
