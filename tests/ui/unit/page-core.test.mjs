import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, ALL_SCRIPTS } from "./page-context.mjs";

const plain = (value) => JSON.parse(JSON.stringify(value));

function recordingShell() {
  const calls = [];
  return {
    calls,
    shell: {
      invoke: (command, args) => {
        calls.push({ command, args: plain(args) });
        return Promise.resolve(null);
      },
      listen: () => () => {},
      open: (url) => {
        calls.push({ open: url });
        return Promise.resolve();
      },
    },
  };
}

test("every script of the document loads without a browser and without the page interface", () => {
  const page = loadPage(ALL_SCRIPTS);
  assert.equal(page.run("typeof setupApp"), "function");
});

test("relTime names the band a time falls in", () => {
  const page = loadPage(["core.js", "ai-modals-helpers.js"]);
  const now = 1_700_000_000;
  page.run(`Date.now = () => ${now * 1000};`);
  const cases = [
    [-30, "just now"],
    [0, "just now"],
    [59, "just now"],
    [59.9, "just now"],
    [60, "a minute ago"],
    [119, "a minute ago"],
    [120, "2 minutes ago"],
    [3599, "59 minutes ago"],
    [3600, "an hour ago"],
    [7200, "2 hours ago"],
    [86399, "23 hours ago"],
    [86400, "yesterday"],
    [172800, "2 days ago"],
    [604799, "6 days ago"],
    [604800, "a week ago"],
    [1209600, "2 weeks ago"],
    [2591999, "4 weeks ago"],
    [2592000, "a month ago"],
    [5184000, "2 months ago"],
    [31535999, "12 months ago"],
  ];
  for (const [age, text] of cases) assert.equal(page.call("relTime", now - age), text, `${age} s`);
  const dated = page.call("relTime", now - 31536000);
  assert.equal(dated, new Date((now - 31536000) * 1000).toLocaleDateString());
});

test("statusLetter takes the first rule that matches", () => {
  const page = loadPage(["core.js"]);
  const cases = [
    ["wt_modified", "M"],
    ["index_modified", "M"],
    ["modified_deleted", "M"],
    ["index_added", "A"],
    ["untracked", "A"],
    ["untracked_dir", "U"],
    ["wt_deleted", "D"],
    ["index_renamed", "R"],
    ["wt_typechanged", "T"],
    ["conflict", "C"],
    ["conflicted", "U"],
    ["", "U"],
    [undefined, "U"],
  ];
  for (const [type, letter] of cases) {
    assert.equal(page.call("statusLetter", type), letter, String(type));
    assert.equal(page.call("statusClass", type), letter, String(type));
  }
});

test("esc keeps quotes, escAttr encodes both kinds", () => {
  const page = loadPage(["core.js"]);
  const cases = [
    [`a & b`, `a &amp; b`, `a &amp; b`],
    [`<img src=x onerror="y">`, `&lt;img src=x onerror="y"&gt;`, `&lt;img src=x onerror=&quot;y&quot;&gt;`],
    [`it's`, `it's`, `it&#39;s`],
    [`&amp;`, `&amp;amp;`, `&amp;amp;`],
    [null, ``, ``],
    [42, `42`, `42`],
  ];
  for (const [input, text, attr] of cases) {
    assert.equal(page.call("esc", input), text);
    assert.equal(page.call("escAttr", input), attr);
  }
});

test("md5Hex matches the RFC 1321 test suite and hashes UTF-8 bytes", () => {
  const page = loadPage(["core.js"]);
  const vectors = [
    ["", "d41d8cd98f00b204e9800998ecf8427e"],
    ["a", "0cc175b9c0f1b6a831c399e269772661"],
    ["abc", "900150983cd24fb0d6963f7d28e17f72"],
    ["message digest", "f96b697d7cb7938d525a2f31aaf161d0"],
    ["abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"],
    ["ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"],
    ["1234567890".repeat(8), "57edf4a22be3c955ac49da2e2107b67a"],
    // 55 and 56 bytes: the length still fits in the first block / needs a second one.
    ["a".repeat(55), "ef1772b6dff9a122358552954ad0df65"],
    ["a".repeat(56), "3b0c8ac703f828b04c6c197006d17218"],
    ["é", "66ddcd97cfdeabb2f6fb8a999b4bc76f"],
  ];
  for (const [input, digest] of vectors) assert.equal(page.call("md5Hex", input), digest, JSON.stringify(input));
});

test("getAvatarUrl prefers the signed-in user's avatar, else hashes the e-mail", () => {
  const page = loadPage(["core.js"]);
  const gravatar = "https://www.gravatar.com/avatar/0bc83cb571cd1c50ba6f3e8a78ef1346?d=identicon&s=64";
  assert.equal(page.call("getAvatarUrl", "MyEmailAddress@example.com ", "X"), gravatar);
  assert.equal(page.call("getAvatarUrl", "  myemailaddress@example.com", ""), gravatar);
  assert.equal(page.call("getAvatarUrl", "", "Nobody"), null);

  page.run(`globalThis.Auth = { user: { username: "octo", name: "Octo Cat", email: "Octo@Example.com",
    avatar_url: "https://avatars.example/octo.png" } };`);
  const cases = [
    [" octo@example.com ", "Someone", "https://avatars.example/octo.png"],
    ["", "octo cat", "https://avatars.example/octo.png"],
    ["other@example.com", "OCTO", "https://avatars.example/octo.png"],
    ["", "stranger", null],
  ];
  for (const [email, name, url] of cases) assert.equal(page.call("getAvatarUrl", email, name), url);
});

test("repository-bound commands carry the expected repository, others go unchanged", async () => {
  const { calls, shell } = recordingShell();
  const page = loadPage(["core.js"], { tolv: shell });
  const send = (command, args) => page.run(`invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

  await send("get_status", { expectedRepo: "" });
  page.run(`S.repo = "/r";`);
  await send("get_status", { expectedRepo: "" });
  await send("get_status", null);
  await send("fetch", { remoteName: "origin", expectedRepo: "/other" });
  await send("initialize_project", { path: "/x" });
  await send("check_release_update", {});
  await page.run(`invoke("get_branches")`);

  assert.deepEqual(calls, [
    { command: "get_status", args: { expectedRepo: "" } },
    { command: "get_status", args: { expectedRepo: "/r" } },
    { command: "get_status", args: { expectedRepo: "/r" } },
    { command: "fetch", args: { remoteName: "origin", expectedRepo: "/other" } },
    { command: "initialize_project", args: { path: "/x" } },
    { command: "check_release_update", args: {} },
    { command: "get_branches", args: { expectedRepo: "/r" } },
  ]);
  // The interactive pull's upstream lookup is bound too (the whole list is checked against the
  // back end's command table).
  assert.equal(page.run('REPOSITORY_BOUND_COMMANDS.has("get_upstream_rebase_point")'), true);
});

test("without the page interface every call rejects with a message", async () => {
  const page = loadPage(["core.js"]);
  await assert.rejects(page.run(`invoke("get_status")`), (error) => /page interface/.test(error));
  await assert.rejects(page.run(`listen("file-changes", () => {})`), (error) => /page interface/.test(error));
});

test("openExternalUrl opens only https links without credentials and never rejects", async () => {
  const { calls, shell } = recordingShell();
  const page = loadPage(["core.js", "ai-modals-helpers.js"], { tolv: shell });
  const cases = [
    ["https://tolv.studio/docs/studio/", true],
    ["http://x.org", false],
    ["mailto:a@b.c", false],
    ["https://user:pw@example.com/", false],
    ["https://user@example.com/", false],
    ["not a url", false],
  ];
  for (const [url, opened] of cases) {
    assert.equal(await page.call("openExternalUrl", url), opened, url);
  }
  assert.deepEqual(calls, [{ open: "https://tolv.studio/docs/studio/" }]);

  const failing = loadPage(["core.js", "ai-modals-helpers.js"], {
    tolv: { ...shell, open: () => Promise.reject("no handler") },
  });
  assert.equal(await failing.call("openExternalUrl", "https://example.com"), false);
});

test("confirmDiscardAction skips the question only when the setting is false", () => {
  const asked = [];
  const cases = [
    [undefined, true, 1],
    [JSON.stringify({ confirmDiscard: false }), true, 0],
    [JSON.stringify({ confirmDiscard: true }), false, 1],
    [JSON.stringify({}), false, 1],
    ["{not json", false, 1],
  ];
  for (const [stored, answer, questions] of cases) {
    asked.length = 0;
    const page = loadPage(["core.js"], {
      storage: stored === undefined ? {} : { "tolv-settings": stored },
      confirm: (message) => {
        asked.push(message);
        return answer;
      },
    });
    const expected = questions === 0 ? true : answer;
    assert.equal(page.call("confirmDiscardAction", "Discard?"), expected, String(stored));
    assert.equal(asked.length, questions, String(stored));
  }
});

test("a context menu stays 8 px inside the window", () => {
  const page = loadPage(["core.js"]);
  const cases = [
    // pointer x, y, menu w, h, window w, h -> left, top
    [100, 100, 170, 200, 1400, 900, 100, 100],
    [1399, 899, 170, 200, 1400, 900, 1222, 692],
    [1300, 50, 170, 200, 1400, 900, 1222, 50],
    [0, 0, 170, 200, 1400, 900, 8, 8],
    [500, 500, 1600, 1000, 1400, 900, 8, 8],
  ];
  for (const [x, y, w, h, vw, vh, left, top] of cases) {
    assert.deepEqual(plain(page.call("contextMenuPosition", x, y, w, h, vw, vh)), { left, top });
  }
});

test("a long list draws the rows in view and a margin, never past its ends", () => {
  const page = loadPage(["core.js"]);
  const cases = [
    // count, row height, scroll top, viewport height, overscan -> start, end
    [7000, 18, 0, 900, 60, 0, 110],
    [7000, 18, 18 * 1000, 900, 60, 940, 1110],
    [7000, 18, 18 * 1000 + 9, 900, 60, 940, 1111],
    [7000, 18, 18 * 6950, 900, 60, 6890, 7000],
    [7000, 18, 18 * 9000, 900, 60, 6940, 7000],
    [10, 18, 0, 900, 60, 0, 10],
    [100, 18, 0, 0, 0, 0, 1],
    [100, 18, -50, 90, 0, 0, 5],
    [0, 18, 0, 900, 60, 0, 0],
    [100, 0, 0, 900, 60, 0, 0],
  ];
  for (const [count, height, top, viewport, overscan, start, end] of cases) {
    assert.deepEqual(plain(page.call("visibleRowRange", count, height, top, viewport, overscan)), { start, end },
      `${count} rows scrolled to ${top}`);
  }
});

test("long flows split into chunks of rows with their heights", () => {
  const page = loadPage(["core.js"]);
  const rows = (count) => Array.from({ length: count }, (_, n) => ({ html: `<i>${n}</i>`, height: n % 10 === 0 ? 25 : 18 }));
  const cases = [
    // rows, chunk size -> chunk heights
    [0, 100, []],
    [1, 100, [25]],
    [100, 100, [10 * 25 + 90 * 18]],
    [250, 100, [1870, 1870, 935]],
  ];
  for (const [count, size, heights] of cases) {
    const chunks = plain(page.call("lazyChunkPlan", rows(count), size));
    assert.deepEqual(chunks.map((chunk) => chunk.height), heights, `${count} rows`);
    assert.equal(chunks.map((chunk) => chunk.html).join(""), rows(count).map((row) => row.html).join(""));
  }
});

test("a line's columns count tabs to the next stop of eight", () => {
  const page = loadPage(["core.js"]);
  for (const [text, columns] of [["", 0], ["abc", 3], ["\tx", 9], ["ab\tc", 9], ["12345678\t", 16], ["é€😀", 3]]) {
    assert.equal(page.call("textColumns", text), columns, JSON.stringify(text));
  }
});

test("loading placeholders cycle their widths", () => {
  const page = loadPage(["core.js"]);
  const rows = page.call("skelRowsHTML", 5).match(/w-\d+/g);
  assert.deepEqual(rows, ["w-80", "w-60", "w-80", "w-40", "w-80"]);
  assert.equal(page.call("skelRowsHTML").match(/sk-row/g).length, 4);
});

test("a view draws only its latest load for the repository it asked; a switch's cancellation is no failure", () => {
  const page = loadPage(["core.js"]);
  page.run('S.repo = "/r/one";');
  const first = page.call("startViewRequest", "branches");
  const other = page.call("startViewRequest", "tags");
  const later = page.call("joinViewRequest", "branches");
  assert.equal(first.isLatest(), true);
  assert.equal(later.isLatest(), true);
  const second = page.call("startViewRequest", "branches");
  assert.deepEqual([first.isLatest(), later.isLatest(), second.isLatest(), other.isLatest()], [false, false, true, true]);

  const cases = [
    ["Operation cancelled because the active repository changed", false],
    [new Error("Operation cancelled because the active repository changed"), false],
    ["No repository loaded", false],
    ["libgit2 error: object not found", true],
  ];
  for (const [error, shown] of cases) {
    assert.equal(page.call("isReportableLoadFailure", second, error), shown, String(error));
    assert.equal(page.call("isReportableLoadFailure", first, error), false, String(error));
  }
  page.run('S.repo = "/r/two";');
  assert.equal(second.isLatest(), false);
  assert.equal(page.call("isReportableLoadFailure", second, "libgit2 error"), false);
});

test("a failure is offered the window's identity settings only when it is for want of an identity", () => {
  const page = loadPage(["core.js"]);
  const identity = [{ label: "Set identity\u2026", action: "openIdentitySettings" }];
  const cases = [
    ["Commit failed: Committer identity unknown\n\n*** Please tell me who you are.\n\nRun\n\n  git config --global user.email \"you@example.com\"", identity],
    ["Stash failed: Author identity unknown", identity],
    ["Commit failed: the index is locked; this might be due to a concurrent or crashed process. If no Git program is running in this repository, remove '/r/.git/index.lock' and try again", []],
    ["Could not update Git identity: Repository identity is required for this operation", []],
    ["Push failed: rejected", []],
  ];
  for (const [text, remedies] of cases) assert.deepEqual(plain(page.call("failureRemedies", text)), remedies, text);
});
