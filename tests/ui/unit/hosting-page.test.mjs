import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page-context.mjs";

const DAY_MS = 86400000;

test("issue dates read as days and whole weeks, then as the locale date", () => {
  const page = loadPage(["core.js", "team-repo-ops.js"]);
  const ago = (days) => new Date(Date.now() - days * DAY_MS - 1000).toISOString();
  const cases = [
    [ago(0), "today"],
    [ago(1), "yesterday"],
    [ago(2), "2 days ago"],
    [ago(6), "6 days ago"],
    [ago(7), "1 weeks ago"],
    [ago(8), "1 weeks ago"],
    [ago(14), "2 weeks ago"],
    [ago(29), "4 weeks ago"],
    ["", ""],
    [null, ""],
    ["not a date", "unknown date"],
  ];
  for (const [value, expected] of cases) assert.equal(page.call("formatDate", value), expected, String(value));
  const old = new Date(Date.now() - 35 * DAY_MS);
  assert.equal(page.call("formatDate", old.toISOString()), old.toLocaleDateString());
  const ahead = new Date(Date.now() + 2 * DAY_MS);
  assert.equal(page.call("formatDate", ahead.toISOString()), ahead.toLocaleDateString());
});

test("label colours are 3 to 8 hexadecimal digits, else the theme colour", () => {
  const page = loadPage(["core.js", "team-repo-ops.js"]);
  const cases = [
    ["FFF", "#FFF"],
    ["a1b2c3d4", "#a1b2c3d4"],
    ["d73a4a", "#d73a4a"],
    ["#d73a4a", "var(--text-3)"],
    ["ab", "var(--text-3)"],
    ["123456789", "var(--text-3)"],
    ["red", "var(--text-3)"],
    ["", "var(--text-3)"],
  ];
  for (const [color, expected] of cases) assert.equal(page.call("issueLabelColor", color), expected, color);
});

test("repository dates read in the medium locale style, or Unknown", () => {
  const page = loadPage(["core.js", "repo-details.js"]);
  assert.equal(page.call("formatRepoDate", "not a date"), "Unknown");
  assert.equal(page.call("formatRepoDate", null), "Unknown");
  assert.equal(
    page.call("formatRepoDate", "2024-01-02T00:00:00Z"),
    new Date("2024-01-02T00:00:00Z").toLocaleDateString(undefined, { dateStyle: "medium" }),
  );
});
