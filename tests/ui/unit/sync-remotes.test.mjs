import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page-context.mjs";

const page = loadPage(["core.js", "ai-modals-helpers.js", "storage-settings-profile.js", "commit-remote.js"]);

test("authentication failures are recognised by plain substrings of the lower-cased text", () => {
  const cases = [
    ["remote: authentication required", true],
    ["could not read credentials for origin", true],
    ["http 401 from server", true],
    ["the requested url returned error: 403", true],
    ["failed to push feature-4031", true],
    ["Authentication failed", false],
    ["not possible to fast-forward", false],
    ["", false],
  ];
  for (const [text, expected] of cases) assert.equal(page.call("isGitAuthenticationError", text), expected, text);
});

test("the push URL prompt drops only a masked user part after a scheme", () => {
  const cases = [
    ["https://***@h.example/o/r.git", "https://h.example/o/r.git"],
    ["HTTPS://****@h.example/o/r.git", "HTTPS://h.example/o/r.git"],
    ["git+ssh://***@h.example/o/r.git", "git+ssh://h.example/o/r.git"],
    ["***@h.example:o/r.git", "***@h.example:o/r.git"],
    ["https://h.example/o/r.git?***", "https://h.example/o/r.git?***"],
    ["https://h.example/***@x", "https://h.example/***@x"],
    ["1http://***@h.example/r", "1http://***@h.example/r"],
    [null, ""],
  ];
  for (const [shown, prefill] of cases) assert.equal(page.call("remotePushUrlPrefill", shown), prefill, String(shown));
});

test("a push URL entry still holding the mask is not sent", () => {
  const cases = [
    [null, undefined],
    ["", null],
    ["   ", null],
    ["  https://h.example/r.git ", "https://h.example/r.git"],
    ["***@h.example:o/r.git", undefined],
    ["https://h.example/r.git#***", undefined],
    ["git@h.example:o/r.git", "git@h.example:o/r.git"],
  ];
  for (const [entry, sent] of cases) assert.equal(page.call("remotePushUrlToSend", entry), sent, String(entry));
});

test("a forced push asks with the mode, the target and the consequence", () => {
  assert.equal(page.call("forcePushQuestion", null, false, false), null);
  assert.equal(page.call("forcePushQuestion", null, true, false), "Force push to the configured upstream? This rewrites remote history.");
  assert.equal(
    page.call("forcePushQuestion", "origin", false, true),
    "Force push with lease to origin? The push will stop if the remote branch changed since your last fetch.",
  );
});

test("the upstream's remote is the longest matching remote name", () => {
  const remotes = [{ name: "origin" }, { name: "origin-mirror" }, { name: "team/sub" }, { name: "team" }];
  assert.equal(page.call("upstreamRemoteName", "origin/main", remotes), "origin");
  assert.equal(page.call("upstreamRemoteName", "origin-mirror/main", remotes), "origin-mirror");
  assert.equal(page.call("upstreamRemoteName", "team/sub/main", remotes), "team/sub");
  assert.equal(page.call("upstreamRemoteName", "main", remotes), null);
});
