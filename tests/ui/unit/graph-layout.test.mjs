// The commit graph's lane layout, lane colours and pills, and the history panel's text helpers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page-context.mjs";

const page = loadPage(["core.js", "views-canvas.js", "commits-history.js"]);

// A copy in this realm, so deep comparisons see plain arrays and objects.
const plain = (value) => JSON.parse(JSON.stringify(value));

// Records in walk order from "id:parent,parent" texts; a leading "*" marks the HEAD commit.
function records(spec) {
  return spec.map((text) => {
    const head = text.startsWith("*");
    const [hash, parents] = (head ? text.slice(1) : text).split(":");
    return { hash, parents: parents ? parents.split(",") : [], is_head: head, branches: [], tags: [] };
  });
}

// An edge to a parent that is not loaded runs to the graph's end.
const edgeText = (edge) =>
  `${edge.childRow}->${edge.open ? "end" : edge.parentRow} via ${edge.routeLane} (${edge.childLane}>${edge.parentLane})`;

test("lanes and edges follow the parent lists", () => {
  const cases = [
    {
      name: "a linear history stays in lane 0",
      commits: ["a:b", "b:c", "c"],
      lanes: [0, 0, 0],
      maxLane: 0,
      edges: ["0->1 via 0 (0>0)", "1->2 via 0 (0>0)"],
    },
    {
      name: "a fork converges into the lower lane and frees the other for the next new line",
      commits: ["x:p", "y:p", "p:q", "z"],
      lanes: [0, 1, 0, 1],
      maxLane: 1,
      edges: ["0->2 via 0 (0>0)", "1->2 via 1 (1>0)", "2->end via 0 (0>0)"],
    },
    {
      name: "a merge whose second parent is awaited travels in the awaiting lane",
      commits: ["n:b", "m:a,b", "a:b", "b"],
      lanes: [0, 1, 1, 0],
      maxLane: 1,
      edges: ["0->3 via 0 (0>0)", "1->3 via 0 (1>0)", "1->2 via 1 (1>1)", "2->3 via 1 (1>0)"],
    },
    {
      name: "a merge with a new second parent opens a side lane",
      commits: ["m:a,b", "a:c", "b:c", "c"],
      lanes: [0, 0, 1, 0],
      maxLane: 1,
      edges: ["0->2 via 1 (0>1)", "0->1 via 0 (0>0)", "1->3 via 0 (0>0)", "2->3 via 1 (1>0)"],
    },
    {
      name: "a root frees its lane at once and the next new line reuses it",
      commits: ["x:y", "r", "s", "y"],
      lanes: [0, 1, 1, 0],
      maxLane: 1,
      edges: ["0->3 via 0 (0>0)"],
    },
    {
      name: "a parent that is not loaded keeps its lane reserved, and its edge runs on to the end",
      commits: ["a:old", "b"],
      lanes: [0, 1],
      maxLane: 1,
      edges: ["0->end via 0 (0>0)"],
    },
    {
      name: "a merge input that is not loaded runs on in the side lane it opened",
      commits: ["m:a,x", "a"],
      lanes: [0, 0],
      maxLane: 1,
      edges: ["0->end via 1 (0>1)", "0->1 via 0 (0>0)"],
    },
    {
      name: "a merge input that is not loaded but awaited runs on in the awaiting lane",
      commits: ["t:x", "m:a,x", "a"],
      lanes: [0, 1, 1],
      maxLane: 1,
      edges: ["0->end via 0 (0>0)", "1->end via 0 (1>0)", "1->2 via 1 (1>1)"],
    },
    {
      name: "two lines waiting for one parent not loaded both run on until it is",
      commits: ["x:p", "y:p", "z"],
      lanes: [0, 1, 2],
      maxLane: 2,
      edges: ["0->end via 0 (0>0)", "1->end via 1 (1>1)"],
    },
    {
      name: "repeated and empty merge parents are dropped",
      commits: ["m:a,a,", "a"],
      lanes: [0, 0],
      maxLane: 0,
      edges: ["0->1 via 0 (0>0)"],
    },
  ];
  for (const { name, commits, lanes, maxLane, edges } of cases) {
    const layout = page.call("calculateGraphLayout", records(commits));
    assert.deepEqual(Array.from(layout.lanes), lanes, name);
    assert.equal(layout.maxLane, maxLane, name);
    assert.deepEqual(plain(layout.edges).map(edgeText), edges, name);
  }
});

test("the message column of a linear history starts at x 204", () => {
  const layout = page.call("calculateGraphLayout", records(["a:b", "b"]));
  assert.equal(page.call("graphMessageColumnX", layout.maxLane), 204);
  assert.equal(page.call("graphMessageColumnX", 2), 252);
});

test("the scroll extent gives the widest subject its whole width beside the widest date", () => {
  // [lanes, widest subject, widest date, extent]: the message column is at 170 + lanes × 24 + 10.
  const cases = [
    [1, 0, 0, 204 + 240],
    [1, 140, 60, 204 + 240],
    [2, 130, 70, 228 + 240],
    [2, 300, 70, 228 + 300 + 24 + 70 + 12],
    [25, 508, 66.4, 780 + 508 + 24 + 67 + 12],
    [40, 120.2, 80, 1140 + 240],
  ];
  for (const [lanes, subject, date, extent] of cases) {
    const messageX = page.call("graphMessageColumnX", lanes - 1);
    assert.equal(page.call("graphScrollWidth", messageX, subject, date), extent, `${lanes} lanes, ${subject} px`);
    // Scrolled fully right, the widest subject's room before its date is at least its width.
    const room = extent - 12 - date - 24 - messageX;
    assert.ok(subject === 0 || room >= subject, `${lanes} lanes, ${subject} px: room ${room}`);
  }
});

test("the message column stops at the lanes' bound, or where its subjects would keep less than 200 px", () => {
  // [lanes, view width, date room, lanes' column width, column x]: nothing else moves the column,
  // so the rows the view is scrolled to never do.
  const cases = [
    [1, 558, 102, 250, 204], // a linear history as ever
    [3, 558, 102, 250, 252], // 204 px left: as ever
    [4, 558, 102, 250, 256], // 180 px left: the column where 200 remain
    [8, 558, 102, 250, 256],
    [25, 558, 105, 250, 253],
    [2, 300, 102, 250, 228], // never left of two lanes
    [1, 300, 102, 250, 228],
    [25, 300, 102, 250, 228],
    [25, 1200, 105, 250, 420], // a wide view: the lanes keep their bound, the messages the rest
    [25, 2000, 105, 250, 420],
    [25, 1200, 105, 400, 570], // a column dragged wider
    [25, 1200, 105, 2000, 780], // wider than the lanes: where they end
    [8, 1200, 105, 250, 372], // lanes that fit the bound: where they end
    [25, 1200, 105, 58, 228], // dragged down to two lanes
    [68, 2560, 105, 250, 420], // git/git's first page has 68 lanes, its third over a hundred
    [140, 2560, 105, 250, 420],
    [68, 558, 105, 250, 253],
  ];
  for (const [lanes, viewWidth, dateRoom, lanesWidth, expected] of cases) {
    assert.equal(page.call("graphColumnX", lanes - 1, viewWidth, dateRoom, lanesWidth), expected,
      JSON.stringify([lanes, viewWidth, lanesWidth]));
  }
});

test("the lanes' bound: ten lanes, a quarter of a narrower view, or the width dragged to", () => {
  // [width dragged to, view width, bound]
  const cases = [
    [null, 2000, 250],
    [null, 1000, 250],
    [null, 720, 180],
    [null, 100, 58], // never less than two lanes
    [120, 720, 120],
    [600, 720, 600], // the subjects' own room is kept by graphColumnX
    [10, 720, 58],
    [99999, 720, 1600],
  ];
  for (const [dragged, viewWidth, expected] of cases) {
    page.run(`S.graphLanesWidth = ${JSON.stringify(dragged)};`);
    assert.equal(page.call("graphLanesBound", viewWidth), expected, JSON.stringify([dragged, viewWidth]));
  }
  page.run("S.graphLanesWidth = null;");
});

test("lanes that do not fit left of the column are drawn side by side, closer when needed", () => {
  // [highest lane, lanes in view, column x, pitch, places of the first lanes in view]
  const cases = [
    [3, [0, 2, 3], 300, 24, [170, 218, 242]], // all fit: every lane at its own place
    [30, [0, 7, 29], 330, 24, [170, 194, 218]], // the lanes in view, side by side
    [30, [0, 4, 9, 12, 15, 20, 29], 330, 21, [170, 191, 212, 233, 254, 275, 296]], // and closer
    [30, [...Array(31).keys()], 330, 4, [170, 174, 178]], // every lane, 4 px apart
  ];
  for (const [maxLane, inView, columnX, pitch, places] of cases) {
    const placement = page.call("graphLanePlacement", maxLane, inView, columnX);
    const label = JSON.stringify([maxLane, inView.length, columnX]);
    assert.equal(placement.pitch, pitch, label);
    assert.equal(placement.columnX, columnX, label);
    assert.deepEqual(places.map((_, i) => page.call("placedLaneX", placement, inView[i])), places, label);
  }
  assert.deepEqual([24, 17, 12, 8, 4].map((pitch) => page.call("placedNodeRadius", 7, pitch)), [7, 7, 5, 3, 2]);
  assert.deepEqual([24, 8, 4, 2].map((pitch) => page.call("placedEdgeWidth", 2.25, pitch)), [2.25, 2.25, 1.6, 1]);
});

// Nothing of the lanes is cut: wherever the column stands and however many lanes are in view,
// every lane in view is placed in lane order right of the one before, and its node with its ring
// (radius + 1) ends left of the lanes' boundary, 16 px left of the message column.
test("every lane in view is drawn whole left of the lanes' boundary, whatever the view and the column", () => {
  const views = [[520, 250], [720, 180], [1200, 250], [2400, 250], [1200, 58], [1200, 1600]];
  const counts = (maxLane) => [1, 2, 7, 12, 30, 60, 200].filter((n) => n <= maxLane + 1);
  for (const maxLane of [0, 1, 5, 9, 10, 24, 44, 67, 135, 199]) {
    for (const [viewWidth, lanesWidth] of views) {
      for (const count of counts(maxLane)) {
        // The lanes in view: `count` of them spread over 0 to maxLane, the highest included.
        const inView = [...new Set(Array.from({ length: count }, (_, i) => Math.round((i * maxLane) / Math.max(1, count - 1))))];
        const columnX = page.call("graphColumnX", maxLane, viewWidth, 105, lanesWidth);
        const placement = page.call("graphLanePlacement", maxLane, inView, columnX);
        const label = JSON.stringify({ maxLane, viewWidth, lanesWidth, count, columnX, pitch: placement.pitch });
        const xs = inView.map((lane) => page.call("placedLaneX", placement, lane));
        for (let i = 1; i < xs.length; i++) assert.ok(xs[i] > xs[i - 1], `${label}: lanes ${inView[i - 1]} and ${inView[i]} apart`);
        assert.ok(xs[0] >= 170, `${label}: the first lane at the lanes' start`);
        const radius = page.call("placedNodeRadius", 7, placement.pitch);
        assert.ok(xs.at(-1) + radius + 1 <= placement.columnX - 16, `${label}: the last node (${xs.at(-1)}) ends left of the boundary`);
      }
    }
  }
});

test("the lanes in view are those of the rows' nodes and of the edges crossing them", () => {
  // A merge in row 0 whose second parent (row 4) travels in lane 1; two topics beside.
  const layout = page.call("calculateGraphLayout", records(["m:a,d", "x:a", "y:a", "a:d", "d"]));
  const cases = [
    [0, 0, []],
    [2, 2, []],
    [4, 4, []],
    [4, 4, [9]],
  ];
  for (const [first, last, extra] of cases) {
    const expected = new Set(extra);
    for (let row = first; row <= last; row++) expected.add(layout.lanes[row]);
    for (const edge of layout.edges) {
      if (edge.bottom >= first && edge.top <= last) [edge.childLane, edge.routeLane, edge.parentLane].forEach((l) => expected.add(l));
    }
    assert.deepEqual(plain(page.call("graphLanesInRows", layout, first, last, extra)), [...expected].sort((x, y) => x - y),
      JSON.stringify([first, last]));
  }
  // Row 2 lies between the merge and its second parent: that edge's lane is in view there.
  assert.ok(page.call("graphLanesInRows", layout, 2, 2, []).includes(layout.edges.find((e) => e.childRow === 0 && e.parentRow === 4).routeLane));
});

test("scrolled past the message column, a subject that fits keeps to the view's left edge", () => {
  // [message column, view left, date x, subject width, subject x]
  const cases = [
    [204, 0, 480, 200, 204], // not scrolled: the column
    [780, 770, 1200, 300, 780], // the column still in view (10 in from the edge)
    [780, 800, 1250, 300, 810], // scrolled past: 10 in from the edge
    [780, 800, 1250, 416, 810], // fits exactly before the date's gap
    [780, 800, 1250, 417, 780], // too long: stays in the column, to be scrolled through
  ];
  for (const [messageX, viewLeft, dateX, width, expected] of cases) {
    assert.equal(page.call("graphSubjectX", messageX, viewLeft, dateX, width), expected, JSON.stringify([viewLeft, width]));
  }
});

test("a record without a hash gets no lane; node radii mark HEAD and merges", () => {
  const commits = records(["*h:m", "m:a,b", "a", "b"]);
  commits.splice(1, 0, { hash: "", parents: [] });
  const layout = page.call("calculateGraphLayout", commits);
  assert.equal(layout.lanes[1], -1);
  const first = layout.edges.find((edge) => edge.childRow === 0);
  assert.equal(first.childRadius, 7);
  assert.equal(first.parentRadius, 6);
  assert.equal(layout.rowByHash.get("m"), 2);
});

// The working tree, laid out above the first row (row -1) as a child of HEAD's commit: its lane
// holds no node and no other line from its row down to HEAD's, so its edge meets HEAD's node
// and passes no other.
test("the working tree's row joins HEAD's commit, whatever lanes lie beside it", () => {
  const cases = [
    {
      name: "HEAD the newest commit: the working tree stands over it in lane 0",
      commits: ["*h:a", "a"],
      lanes: [0, 0],
      edge: "-1->0 via 0 (0>0)",
    },
    {
      name: "the remote branch two commits ahead of HEAD moves aside",
      commits: ["r2:r1", "r1:h", "*h:a", "a"],
      lanes: [1, 1, 0, 0],
      edge: "-1->2 via 0 (0>0)",
    },
    {
      name: "a paused rebase, HEAD at its first step, the branch's later steps above it",
      commits: ["s4:s3", "s3:s2", "s2:s1", "*s1:base", "base"],
      lanes: [1, 1, 1, 0, 0],
      edge: "-1->3 via 0 (0>0)",
    },
    {
      name: "a topic and a merge above HEAD, HEAD a merge itself",
      commits: ["t:x", "m:h,t", "x:b", "*h:a,b", "a:b", "b"],
      lanes: [1, 2, 1, 0, 0, 0],
      edge: "-1->3 via 0 (0>0)",
    },
    {
      name: "HEAD not loaded: no working tree lane",
      commits: ["a:b", "b"],
      head: "elsewhere",
      lanes: [0, 0],
      edge: null,
    },
  ];
  for (const { name, commits, head, lanes, edge } of cases) {
    const list = records(commits);
    const headHash = head || list.find((commit) => commit.is_head).hash;
    const layout = plain(page.call("calculateGraphLayout", list, headHash));
    assert.deepEqual(layout.lanes, lanes, name);
    const own = layout.edges.filter((candidate) => candidate.workingTree);
    assert.deepEqual(own.map(edgeText), edge ? [edge] : [], name);
    if (!edge) {
      assert.equal(layout.workingTreeLane, -1, name);
      continue;
    }
    const [wip] = own;
    const lane = layout.workingTreeLane;
    assert.equal(wip.childLane, lane, name);
    assert.equal(commits[wip.parentRow].replace("*", "").split(":")[0], headHash, `${name}: ends at HEAD's row`);
    for (let row = 0; row < wip.parentRow; row++) assert.notEqual(layout.lanes[row], lane, `${name}: row ${row} in its lane`);
    for (const other of layout.edges.filter((candidate) => !candidate.workingTree)) {
      const runsBeside = other.top < wip.parentRow && other.bottom > -1;
      assert.ok(!runsBeside || other.routeLane !== lane, `${name}: ${edgeText(other)} runs in the working tree's lane`);
    }
  }
});

test("a next page is laid out again over every loaded row", () => {
  const firstPage = records(["a:b"]);
  assert.deepEqual(plain(page.call("calculateGraphLayout", firstPage).edges).map(edgeText), ["0->end via 0 (0>0)"]);
  const both = page.call("calculateGraphLayout", firstPage.concat(records(["b"])));
  assert.deepEqual(plain(both.edges).map(edgeText), ["0->1 via 0 (0>0)"]);
});

test("lane colours repeat every eight lanes; hexA only takes six-digit colours", () => {
  const theme = page.call("readGraphTheme", () => "");
  const colour = (lane) => page.call("laneColor", theme, lane);
  assert.equal(colour(0), "#00cfff");
  assert.equal(colour(8), colour(0));
  assert.equal(colour(9), "#7c3aed");
  assert.equal(colour(-1), "#f87171");
  const themed = page.call("readGraphTheme", (name) => (name === "--lane-0" ? " #123456 " : ""));
  assert.equal(page.call("laneColor", themed, 16), "#123456");
  const cases = [
    ["#00cfff", 0.5, "rgba(0, 207, 255, 0.5)"],
    ["f59e0b", 0.08, "rgba(245, 158, 11, 0.08)"],
    ["#fff", 0.5, "#fff"],
    ["rgb(1, 2, 3)", 0.5, "rgb(1, 2, 3)"],
  ];
  for (const [color, alpha, expected] of cases) assert.equal(page.call("hexA", color, alpha), expected);
});

// Six pixels per character, the same in every font.
const measure = (text) => text.length * 6;

test("pills group local and remote names and mark HEAD", () => {
  const pills = (commit, nodeX = 300) =>
    plain(page.call("graphPillsFor", { branches: [], tags: [], is_head: false, ...commit }, nodeX, measure))
      .map((pill) => `${pill.kind}:${pill.text}${pill.icons.length ? " [" + pill.icons.join(",") + "]" : ""}`);
  const cases = [
    [{ branches: ["main", "origin/main"] }, ["branch:main [local,remote]"]],
    [{ branches: ["main", "upstream/main"] }, ["branch:main [local]", "branch:upstream/main [local]"]],
    [{ branches: ["origin/main"], is_head: true }, ["head:HEAD", "branch:main [remote]"]],
    [{ tags: ["v1"], is_head: true }, ["head:HEAD", "tag:v1"]],
    [{ branches: ["main", "origin/main"], is_head: true }, ["branch:✓ main [local,remote]"]],
    [{ branches: ["HEAD", "main"] }, ["branch:main [local]"]],
    [{ tags: ["v1", "v2"] }, ["tag:v1", "tag:v2"]],
    // A shortened pill is the row's last; with no room for a branch pill the tags are still tried.
    [{ branches: ["a-very-long-branch-name"], tags: ["v1"] }, ["branch:a-ver…ranch-name [local]"], 170],
    [{ branches: ["main"], tags: ["v1"] }, ["tag:v1"], 80],
    [{ tags: ["v1"] }, [], 60],
  ];
  for (const [commit, expected, nodeX] of cases) {
    assert.deepEqual(pills(commit, nodeX), expected, JSON.stringify(commit));
  }
});

test("fitText keeps the longest prefix that fits with an ellipsis", () => {
  const cases = [
    ["short", 100, "short"],
    ["abcdefghij", 30, "abcd…"],
    ["abcdefghij", 6, "…"],
    ["abcdefghij", 5, ""],
  ];
  for (const [text, width, expected] of cases) assert.equal(page.call("fitText", measure, text, width), expected);
});

test("a cut name keeps its end, so names sharing a start stay apart", () => {
  const cases = [
    ["short", 100, "short"],
    ["gitgui-0.10.0", 60, "git…0.10.0"],
    ["gitgui-0.10.1", 60, "git…0.10.1"],
    ["gitgui-0.9.2", 42, "…-0.9.2"],
    ["v41.0", 24, "…1.0"],
    ["v42.0", 24, "…2.0"],
    ["abcdefghij", 6, "…"],
    ["abcdefghij", 5, ""],
  ];
  for (const [text, width, expected] of cases) assert.equal(page.call("fitName", measure, text, width), expected);
  // Tags with one long prefix, each cut to the same room, all read differently.
  const tags = Array.from({ length: 12 }, (_, n) => `gitgui-0.${n}.${n % 3}`);
  const shown = tags.map((tag) => page.call("fitName", measure, tag, 54));
  assert.equal(new Set(shown).size, tags.length, shown.join(" "));
});

test("author colours and initials", () => {
  const colours = [
    ["", "hsl(0, 60%, 45%)"],
    ["a", "hsl(97, 60%, 45%)"],
    ["ab", "hsl(225, 60%, 45%)"],
  ];
  for (const [text, expected] of colours) assert.equal(page.call("stringToColor", text), expected);
  const long = "Ada Lovelace Byron Tester";
  assert.equal(page.call("stringToColor", long), page.call("stringToColor", long));
  assert.match(page.call("stringToColor", long), /^hsl\(\d+, 60%, 45%\)$/);
  const initials = [
    ["Ada Tester", "AT"],
    ["ada", "A"],
    ["Ada Lovelace Byron", "AL"],
    ["", ""],
  ];
  for (const [name, expected] of initials) assert.equal(page.call("getInitials", name), expected);
});

test("a unified diff's gutter holds the old and the new line number in two columns, as git shows them", () => {
  const hunks = [{
    header: "@@ -2,3 +2,3 @@",
    lines: [
      { line_type: "context", content: "two\n", old_line_number: 2, new_line_number: 2 },
      { line_type: "del", content: "three\n", old_line_number: 3, new_line_number: null },
      { line_type: "add", content: "THREE\n", old_line_number: null, new_line_number: 3 },
      { line_type: "context", content: "four\n", old_line_number: 4, new_line_number: 4 },
    ],
  }];
  const gutters = plain(page.call("unifiedDiffRows", hunks)).filter((row) => !row.header).map((row) => {
    const numbers = [...row.html.matchAll(/<span class="diff-ln (old|new)">([^<]*)<\/span>/g)];
    return numbers.map(([, column, number]) => column + ":" + number).join(" ");
  });
  assert.deepEqual(gutters, ["old:2 new:2", "old:3 new:", "old: new:3", "old:4 new:4"]);
});

test("a split diff lines up deletions left and additions right without hunk headers", () => {
  const diff = {
    hunks: [{
      header: "@@ -3,3 +3,3 @@",
      old_start: 3,
      new_start: 3,
      lines: [
        { line_type: "context", content: "same" },
        { line_type: "del", content: "old" },
        { line_type: "add", content: "new" },
        { line_type: "context", content: "tail" },
      ],
    }],
  };
  const rows = plain(page.call("splitDiffRows", diff)).map((row) => [
    row.left ? `${row.left.kind} ${row.left.number} ${row.left.text}` : "",
    row.right ? `${row.right.kind} ${row.right.number} ${row.right.text}` : "",
  ]);
  assert.deepEqual(rows, [
    ["context 3 same", "context 3 same"],
    ["del 4 old", ""],
    ["", "add 4 new"],
    ["context 5 tail", "context 5 tail"],
  ]);
});

test("the current branch's commits are those reachable from its tip through loaded commits", () => {
  const commits = records(["f:m1", "m2:m1", "m1:m0", "x:gone"]);
  commits[0].branches = ["feature"];
  commits[1].branches = ["main", "origin/main"];
  commits[1].hash = "abcdef0123";
  commits[1].parents = ["m1"];
  page.run("S").commits = commits;
  const cases = [
    ["main", ["abcdef0123", "m1"]],
    ["feature", ["f", "m1"]],
    ["detached @ abcdef0", ["abcdef0123", "m1"]],
    ["detached @ 9999999", []],
    ["other", []],
    [null, []],
  ];
  for (const [branch, expected] of cases) {
    page.run("S").branch = branch;
    assert.deepEqual(Array.from(page.call("currentBranchCommitHashes")).sort(), expected.sort(), String(branch));
  }
  // A paused rebase of main: HEAD has left main's tip, and its history is the branch being rebased.
  commits[0].is_head = true;
  page.run("S").branch = "main";
  assert.deepEqual(Array.from(page.call("currentBranchCommitHashes")).sort(), ["f", "m1"]);
  page.run("S").branch = null;
  assert.deepEqual(Array.from(page.call("currentBranchCommitHashes")), []);
});

test("under the Current Branch filter the graph's rows are the branch's history, in loaded order", () => {
  // main and experiment share m0; experiment's own commits are newer than main's tip.
  const commits = records(["e2:e1", "m1:m0", "e1:m0", "m0"]);
  commits[0].branches = ["experiment"];
  commits[1].branches = ["main"];
  page.run("S").commits = commits;
  page.run("S").commitsVersion = 1;
  const rows = () => plain(page.call("graphRows")).map((commit) => commit.hash);
  try {
    page.run("S").branch = "experiment";
    assert.deepEqual(rows(), ["e2", "m1", "e1", "m0"]);
    page.run("currentBranchFilterActive = () => true");
    assert.deepEqual(rows(), ["e2", "e1", "m0"]);
    assert.deepEqual(plain(page.call("getGraphLayout").lanes), [0, 0, 0]);
    page.run("S").branch = "main";
    assert.deepEqual(rows(), ["m1", "m0"]);
  } finally {
    page.run("currentBranchFilterActive = () => false");
  }
});

test("a search matches ids, message, author, e-mail, branch and tag names", () => {
  const commit = {
    hash: "0123456789abcdef", short_hash: "01234567", message: "Fix the Parser\n\nBody text", author: "Ada Tester",
    email: "ada@example.invalid", branches: ["feature/login"], tags: ["v1.0"],
  };
  const cases = [
    ["01234567", true], ["89abcd", true], ["parser", true], ["body text", true], ["ada tester", true],
    ["example.invalid", true], ["feature/login", true], ["v1.0", true], ["login v1.0", true], ["nothing", false],
  ];
  for (const [needle, expected] of cases) assert.equal(page.call("commitMatchesQuery", commit, needle), expected, needle);
});
