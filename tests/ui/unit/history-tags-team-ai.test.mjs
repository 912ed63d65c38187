import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page-context.mjs";

// Results made in the page's realm, as plain values of this one.
const plain = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));

test("a reset mode answer is trimmed and lower-cased; other words are refused", () => {
  const page = loadPage(["core.js", "commits-history.js"]);
  const refused = { error: "Choose soft, mixed, or hard reset" };
  const cases = [
    ["mixed", { mode: "mixed" }],
    [" HARD ", { mode: "hard" }],
    ["Soft", { mode: "soft" }],
    ["keep", refused],
    ["hard!", refused],
    ["", { stop: true }],
    ["   ", { stop: true }],
    [null, { stop: true }],
  ];
  for (const [answer, expected] of cases) {
    assert.deepEqual(plain(page.call("resetModeChoice", answer)), expected, String(answer));
  }
});

test("a reflog choice is read by its leading digits and must lie within the list", () => {
  const page = loadPage(["core.js", "commits-history.js"]);
  const cases = [
    ["1", 30, 1],
    [" 30 ", 30, 30],
    ["7th", 30, 7],
    ["0", 30, null],
    ["31", 30, null],
    ["-1", 30, null],
    ["abc", 30, null],
    ["", 30, null],
    ["2", 1, null],
  ];
  for (const [answer, count, expected] of cases) {
    assert.equal(page.call("reflogChoice", answer, count), expected, JSON.stringify(answer));
  }
});

test("a reflog line numbers the entry, cuts the id to 8 digits and folds white space", () => {
  const page = loadPage(["core.js", "commits-history.js"]);
  const entry = { new_oid: "0123456789abcdef0123456789abcdef01234567", timestamp: 0 };
  const when = new Date(0).toLocaleString();
  assert.equal(
    page.call("reflogLine", { ...entry, message: "  commit:\tfix \n  the  bug " }, 3),
    `3. ${when} 01234567 commit: fix the bug`,
  );
  assert.equal(page.call("reflogLine", { ...entry, message: "" }, 1), `1. ${when} 01234567 (no reflog message)`);
});

test("commit actions take an id or a commit record", () => {
  const page = loadPage(["core.js", "commits-history.js"]);
  assert.equal(page.call("commitIdOf", "abc123"), "abc123");
  assert.equal(page.call("commitIdOf", { hash: "def456", message: "m" }), "def456");
  assert.equal(page.call("commitIdOf", null), "");
  assert.equal(page.call("commitIdOf", {}), "");
});

test("the tag type answer and the tag row's tooltip", () => {
  const page = loadPage(["core.js", "team-repo-ops.js"]);
  const refused = { error: "Choose 'lightweight' or 'annotated'" };
  const types = [
    [" Annotated ", { type: "annotated" }],
    ["lightweight", { type: "lightweight" }],
    ["signed", refused],
    ["", { stop: true }],
    [null, { stop: true }],
  ];
  for (const [answer, expected] of types) {
    assert.deepEqual(plain(page.call("tagTypeChoice", answer)), expected, String(answer));
  }
  const oid = "a".repeat(40);
  const tooltips = [
    [{ name: "v1", oid, message: "Release\n", name_is_utf8: true }, "Release\n"],
    [{ name: "v1", oid, message: null, name_is_utf8: true }, oid],
    [{ name: "v1", oid, message: "" }, oid],
    [{ name: "v\\xff1", oid, message: "Release\n", name_is_utf8: false }, "Unsupported tag name; manage it in a terminal"],
  ];
  for (const [tag, expected] of tooltips) assert.equal(page.call("tagTooltip", tag), expected);
  assert.equal(page.call("tagNameUnsupported", { name: "v1" }), false);
  assert.equal(page.call("tagNameUnsupported", { name: "v1", name_is_utf8: null }), false);
});

test("a tag row escapes its name in text and attributes", () => {
  const page = loadPage(["core.js", "team-repo-ops.js"]);
  const html = page.call("tagRowHTML", { name: `a"<b>'`, oid: "1".repeat(40), message: null, is_annotated: false });
  assert.ok(html.includes('>a"&lt;b&gt;\'</span>'), html);
  assert.ok(html.includes('<span class="b-name" title="a&quot;&lt;b&gt;&#39;\n' + "1".repeat(40) + '" data-name="a&quot;&lt;b&gt;&#39;">'), html);
  assert.ok(html.includes('data-tag-delete="a&quot;&lt;b&gt;&#39;"'), html);
  assert.ok(!html.includes("<b>"), html);
});

test("team initials, bar widths and quality grades", () => {
  const page = loadPage(["core.js", "team-repo-ops.js"]);
  const names = [
    ["Ada Lovelace", "AL"],
    ["ada mary lovelace", "AM"],
    ["Plato", "P"],
    ["", ""],
    ["Ada  Byron", "AB"],
  ];
  for (const [name, expected] of names) assert.equal(page.call("initials", name), expected, name);
  const bars = [
    [{ lines_added: 3, lines_removed: 0 }, 4, 75],
    [{ lines_added: 1, lines_removed: 1 }, 3, 67],
    [{ lines_added: 0, lines_removed: 0 }, 1, 0],
  ];
  for (const [contributor, total, expected] of bars) {
    assert.equal(page.call("teamBarPercent", contributor, total), expected);
  }
  const grades = [[95, "excellent"], [90, "excellent"], [75, "good"], [60, "fair"], [59, "poor"], [0, "poor"]];
  for (const [score, expected] of grades) assert.equal(page.call("qualityGrade", score), expected);
});

const message = (role, content) => ({ role, content });

test("a conversation is cut to 12 messages, to 40,000 bytes and then to start at a user message", () => {
  const page = loadPage(["core.js", "ai-modals-helpers.js"]);
  const trim = (history) => plain(page.call("trimAIHistory", history));

  const stored = [];
  for (let i = 0; i < 6; i++) stored.push(message("user", "q" + i), message("assistant", "a" + i));
  const sent = trim([...stored, message("user", "new")]);
  // The last 12 start with an answer, which is dropped as well.
  assert.deepEqual(sent, [...stored.slice(2), message("user", "new")]);

  const huge = "x".repeat(40001);
  assert.deepEqual(trim([message("user", huge)]), [message("user", huge)]);
  assert.deepEqual(trim([message("user", "old"), message("assistant", "a"), message("user", huge)]), [message("user", huge)]);

  // 40,000 bytes are counted in UTF-8, not in characters.
  const wide = "é".repeat(12000);
  assert.deepEqual(
    trim([message("user", wide), message("assistant", "ok"), message("user", wide)]),
    [message("user", wide)],
  );
  assert.deepEqual(trim([message("assistant", "a"), message("user", "q")]), [message("user", "q")]);
  assert.deepEqual(trim([message("assistant", "only")]), [message("assistant", "only")]);
});

test("AI failures point to the sign-in where the session is the cause", () => {
  const page = loadPage(["core.js", "ai-modals-helpers.js"]);
  const cases = [
    ["TOLV session expired; sign in again", "TOLV session expired; sign in again. Use Help → Sign in to TOLV AI."],
    ["Sign in to TOLV to use AI", "Sign in to TOLV to use AI. Use Help → Sign in to TOLV AI."],
    ["Invalid tool name", "AI request failed: Invalid tool name"],
    [{ message: "Brain returned 500: boom" }, "AI request failed: Brain returned 500: boom"],
  ];
  for (const [error, expected] of cases) assert.equal(page.call("aiFailureText", error), expected);
});

test("the markdown subset of AI messages", () => {
  const page = loadPage(["core.js", "ai-modals-helpers.js"]);
  const cases = [
    ["**bold** and *it*", "<strong>bold</strong> and <em>it</em>"],
    ["<script>", "&lt;script&gt;"],
    ["use `x < y`", "use <code>x &lt; y</code>"],
    ["```js\nlet a;\nb()\n```", "<pre><code>let a;<br>b()<br></code></pre>"],
    ["**not\nbold**", "**not<br>bold**"],
    ["a\nb", "a<br>b"],
  ];
  for (const [text, expected] of cases) assert.equal(page.call("renderAIMarkdown", text), expected, text);
});

test("the status button's text and the recent-chat title", () => {
  const page = loadPage(["core.js", "ai-modals-helpers.js"]);
  const cases = [
    [true, { state: "signed_out" }, "TOLV connected"],
    [false, { state: "signed_in" }, "TOLV unavailable · Retry"],
    [false, { state: "renewing" }, "TOLV unavailable · Retry"],
    [false, { state: "expired" }, "Sign in or create a TOLV account"],
    [false, null, "Sign in or create a TOLV account"],
  ];
  for (const [available, session, expected] of cases) {
    assert.equal(page.call("aiStatusText", available, session), expected);
  }
  assert.equal(page.call("aiChatTitle", "Explain the commit graph layout please"), "Explain the commit graph layou...");
  assert.equal(page.call("aiChatTitle", "Hi"), "Hi...");
  assert.match(page.call("aiChatTitle", null), /^Chat /);
});
