import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page-context.mjs";

const page = loadPage(["core.js", "submodules.js"]);

test("actions are offered only for plain relative submodule paths", () => {
  const cases = [
    ["vendor/library", true],
    ["lib", true],
    [".github-tools/x", true],
    ["", false],
    [null, false],
    ["/abs/lib", false],
    ["C:lib", false],
    ["vendor\\lib", false],
    ["vendor/../lib", false],
    ["./lib", false],
    ["vendor//lib", false],
    ["vendor/.GIT/hooks", false],
    ["lib\n", false],
  ];
  for (const [value, safe] of cases) assert.equal(page.call("isSafeSubmodulePath", value), safe, String(value));
});

test("unknown states are drawn as unknown, and update answers count their lines", () => {
  assert.equal(page.call("submoduleStateMeta", "exploded").label, "status unknown");
  assert.equal(page.call("submoduleStateMeta", "toString").label, "status unknown");
  assert.equal(page.call("submoduleStateMeta", "new_commits").rowClass, "sub-drift");
  assert.equal(page.call("countUpdatedSubmodules", "a\nb\n\nc\n"), 3);
  assert.equal(page.call("countUpdatedSubmodules", "No submodules to update"), 1);
  assert.equal(page.call("countUpdatedSubmodules", ""), 0);
});
