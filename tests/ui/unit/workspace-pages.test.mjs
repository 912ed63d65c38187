import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, ALL_SCRIPTS } from "./page-context.mjs";

const plain = (value) => JSON.parse(JSON.stringify(value));

test("resolveCd turns a folder and a cd argument into the new folder", () => {
  const page = loadPage(ALL_SCRIPTS);
  // [folder, argument, active repository, expected]
  const cases = [
    // Windows folders
    ["C:/src", '"C:\\Program Files"', "C:/src", "C:/Program Files"],
    ["C:/Program Files", "..", "C:/src", "C:/"],
    ["C:/", "..", "C:/src", "C:/"],
    ["C:/src", "/D D:\\work", "C:/src", "D:/work"],
    ["C:/src", "/d", "C:/repo", "C:/repo"],
    ["\\\\server\\share", "..", null, "\\\\server\\share"],
    ["\\\\server\\share\\dir", "..", null, "\\\\server\\share"],
    ["//server/share/dir", "sub", null, "\\\\server\\share\\dir\\sub"],
    ["C:\\work", "app", null, "C:/work/app"],
    ["C:/src", "'my dir'", null, "C:/src/my dir"],
    // POSIX folders
    ["/home/ada/repo", "src", "/home/ada/repo", "/home/ada/repo/src"],
    ["/home/ada/repo/src", "../docs/./guide", "/home/ada/repo", "/home/ada/repo/docs/guide"],
    ["/home/ada/repo/src/", "..", "/home/ada/repo", "/home/ada/repo"],
    ["/", "..", null, "/"],
    ["/tmp", "../..", null, "/"],
    ["/", "etc", null, "/etc"],
    ["/home/ada", "/var//log/", null, "/var/log"],
    ["/tmp/work", "~", "/home/ada/repo", "/home/ada/repo"],
    ["/tmp/work", "", "/home/ada/repo", "/home/ada/repo"],
    ["/tmp/work", "  ", null, "/tmp/work"],
    ["/tmp/work", "~", null, "/tmp/work"],
    ["/tmp/work", '"with space"', null, "/tmp/work/with space"],
    ["/tmp/work", "/d", null, "/d"],
  ];
  for (const [folder, argument, repo, expected] of cases) {
    assert.equal(page.call("resolveCd", folder, argument, repo), expected, `${folder} + cd ${argument}`);
  }
});

test("terminal output keeps its inner empty lines and at most 4,999 lines after a notice", () => {
  const page = loadPage(ALL_SCRIPTS);
  assert.deepEqual(plain(page.call("terminalOutputLines", "a\r\n\r\nb\n\n\n")), { notice: null, lines: ["a", "", "b"] });
  assert.deepEqual(plain(page.call("terminalOutputLines", "")), { notice: null, lines: [] });

  const many = Array.from({ length: 6000 }, (_, i) => "line " + (i + 1)).join("\n");
  const shown = plain(page.call("terminalOutputLines", many));
  assert.equal(shown.notice, "[earlier output omitted; showing the last 4999 lines]");
  assert.equal(shown.lines.length, 4999);
  assert.equal(shown.lines[0], "line 1002");
  assert.equal(shown.lines[4998], "line 6000");

  const below = plain(page.call("terminalOutputLines", Array.from({ length: 4999 }, () => "x").join("\n")));
  assert.equal(below.notice, null);
  assert.equal(below.lines.length, 4999);
});

test("clone progress shows a percentage once the total is known, else the object count", () => {
  const page = loadPage(ALL_SCRIPTS);
  const cases = [
    [{ received: 50, total: 200 }, { determinate: true, width: "25%", text: "Cloning… 25% (50/200)" }],
    [{ received: 7, total: 0 }, { determinate: false, width: "", text: "Cloning… 7 objects" }],
    [{ received: 1, total: 3 }, { determinate: true, width: "33%", text: "Cloning… 33% (1/3)" }],
    [{ received: 2, total: 3 }, { determinate: true, width: "67%", text: "Cloning… 67% (2/3)" }],
    [{ received: 250, total: 200 }, { determinate: true, width: "100%", text: "Cloning… 100% (250/200)" }],
    [{ error: "authentication required" }, { determinate: false, width: "", text: "Clone failed: authentication required" }],
  ];
  for (const [payload, expected] of cases) {
    assert.deepEqual(plain(page.call("cloneProgressView", payload)), expected, JSON.stringify(payload));
  }
});

test("file-change events are sorted into Git metadata, index, rescans and relevant paths", () => {
  const page = loadPage(ALL_SCRIPTS);
  const R = "/work/repo";
  const event = (path, metadata = {}) => ({ change_type: "modified", path, timestamp: 0, metadata });
  const none = { gitMetadata: false, rescan: false, gitIndex: false, relevant: [] };
  const cases = [
    [[event(R + "/.git/index")], { ...none, gitIndex: true }],
    [[event(R + "/.git/INDEX.lock")], { ...none, gitIndex: true }],
    [[event(R + "/.git/refs/heads/main")], { ...none, gitMetadata: true }],
    [[event(R + "/.git/HEAD"), event(R + "/.git/packed-refs")], { ...none, gitMetadata: true }],
    [[event(R + "/.git/head")], none],
    [[event(R + "/.git/config")], none],
    [[event(R + "/src/a.c")], { ...none, relevant: [R + "/src/a.c"] }],
    [[event("C:\\work\\repo\\src\\a.c")], { ...none, relevant: ["C:/work/repo/src/a.c"] }],
    [[event(R + "/node_modules/x"), event(R + "/Build/out.o")], none],
    [[event(R, { rescan: "true" }), event(R, { rescan: "true" })], { ...none, rescan: true }],
    // Every component counts, the project root's own included.
    [[event("/home/ada/dist/repo/a.c")], none],
  ];
  for (const [events, expected] of cases) {
    assert.deepEqual(plain(page.call("classifyFileChanges", events)), expected, JSON.stringify(events));
  }
});

test("a search hit's line is cut to 600 UTF-16 code units", () => {
  const page = loadPage(ALL_SCRIPTS);
  const astral = "😀".repeat(400);
  assert.equal(page.call("fileSearchLineText", astral), "😀".repeat(300) + "…");
  assert.equal(page.call("fileSearchLineText", "x".repeat(600)), "x".repeat(600));
  assert.equal(page.call("fileSearchLineText", "x".repeat(601)), "x".repeat(600) + "…");
  assert.equal(page.call("fileSearchSummary", 1, false), "1 matching line");
  assert.equal(page.call("fileSearchSummary", 3, false), "3 matching lines");
});
