import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, ALL_SCRIPTS } from "./page-context.mjs";

const plain = (value) => JSON.parse(JSON.stringify(value));
const repo = (n) => ({ name: "r" + n, path: "/repos/r" + n });

test("normalizePath uses forward slashes without a trailing one", () => {
  const page = loadPage(ALL_SCRIPTS);
  const cases = [
    ["/home/u/repo", "/home/u/repo"],
    ["/home/u/repo/", "/home/u/repo"],
    ["/home/u/repo///", "/home/u/repo"],
    ["C:\\Users\\u\\repo\\", "C:/Users/u/repo"],
    ["/", "/"],
    ["///", "/"],
    ["\\", "/"],
    ["", ""],
    [null, null],
  ];
  for (const [input, output] of cases) assert.equal(page.call("normalizePath", input), output, String(input));
});

test("saving a repository puts it first, keeps a listed one in place and keeps at most 20", () => {
  const page = loadPage(ALL_SCRIPTS);
  const twenty = Array.from({ length: 20 }, (_, i) => repo(20 - i));

  const withNew = plain(page.call("withSavedRepo", twenty, "r21", "/repos/r21"));
  assert.equal(withNew.length, 20);
  assert.deepEqual(withNew[0], repo(21));
  assert.deepEqual(withNew[19], repo(2));
  assert.ok(!withNew.some((r) => r.path === "/repos/r1"), "the oldest is dropped");

  const renamed = plain(page.call("withSavedRepo", [repo(3), repo(2), repo(1)], "two", "/repos/r2"));
  assert.deepEqual(renamed, [repo(3), { name: "two", path: "/repos/r2" }, repo(1)]);

  const stored = plain(page.call("withSavedRepo", [{ name: "old", path: "/repos/x/" }], "x", "/repos/x"));
  assert.deepEqual(stored, [{ name: "x", path: "/repos/x" }]);
});

test("saveRepo writes through the stored list and leaves an unreadable one alone", () => {
  const page = loadPage(ALL_SCRIPTS, { storage: { "tolv-repos": JSON.stringify([repo(1)]) } });
  page.call("saveRepo", "r2", "/repos/r2/");
  assert.deepEqual(JSON.parse(page.run(`localStorage.getItem("tolv-repos")`)), [repo(2), repo(1)]);

  const broken = loadPage(ALL_SCRIPTS, { storage: { "tolv-repos": "{broken" } });
  broken.call("saveRepo", "r2", "/repos/r2");
  assert.equal(broken.run(`localStorage.getItem("tolv-repos")`), "{broken");
});

test("stored repositories are cleaned of unusable and repeated entries", () => {
  const page = loadPage(ALL_SCRIPTS);
  const stored = [
    { name: "a", path: "/repos/a/" },
    { name: "Unknown", path: "/repos/u" },
    { name: "", path: "/repos/e" },
    { name: "root", path: "/" },
    { name: "dot", path: "." },
    { name: "nopath" },
    null,
    { name: "a again", path: "/repos/a" },
    { name: "w", path: "C:\\w\\" },
  ];
  assert.deepEqual(plain(page.call("cleanSavedRepos", stored)), [
    { name: "a", path: "/repos/a" },
    { name: "w", path: "C:/w" },
  ]);
  assert.deepEqual(plain(page.call("cleanSavedRepos", "nonsense")), []);
});

test("the tab bar shows saved repositories in order, then the pseudo-tab", () => {
  const page = loadPage(ALL_SCRIPTS);
  const saved = [{ name: "one", path: "/r/one/" }, { name: "", path: "/r/two" }, { name: "three", path: "/r/three" }];
  const tabs = (active, open, viewing) =>
    plain(page.call("repoTabModels", saved, active, open, viewing)).map((t) => [t.name, t.active, t.isNew]);

  assert.deepEqual(tabs(null, true, true), [
    ["one", false, false], ["two", false, false], ["three", false, false], ["New Tab", true, true],
  ]);
  assert.deepEqual(tabs("/r/one", false, false), [["one", true, false], ["two", false, false], ["three", false, false]]);
  assert.deepEqual(tabs("/r/two/", true, false), [
    ["one", false, false], ["two", true, false], ["three", false, false], ["New Tab", false, true],
  ]);
  assert.deepEqual(tabs("/r/two", true, true).filter((t) => t[1]), [["New Tab", true, true]]);
});

test("getSavedRepos skips entries without a path and reads unreadable storage as empty", () => {
  const cases = [
    [JSON.stringify([repo(1), { name: "x" }, repo(2)]), [repo(1), repo(2)]],
    ["{broken", []],
    [JSON.stringify({ not: "a list" }), []],
  ];
  for (const [stored, expected] of cases) {
    const page = loadPage(ALL_SCRIPTS, { storage: { "tolv-repos": stored } });
    assert.deepEqual(plain(page.call("getSavedRepos")), expected);
  }
});

test("the New Tab search matches name or path, ignoring case", () => {
  const page = loadPage(ALL_SCRIPTS);
  const cases = [
    ["alpha/home/u/alpha", "ALP", true],
    ["Beta/srv/b", "beta", true],
    ["Beta/srv/b", "SRV/", true],
    ["Beta/srv/b", "gamma", false],
    ["Beta/srv/b", "", true],
  ];
  for (const [text, query, shown] of cases) assert.equal(page.call("repoEntryMatches", text, query), shown);
});
