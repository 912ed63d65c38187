// Switching between the main area's views.
"use strict";

function setMainView(view) {
  const main = document.getElementById("main-content");
  if (!main) return;
  main.dataset.view = view;
  if (view !== "newtab") onLeaveNewTab();
  if (view === "graph") renderGraph();
}

function backToGraphView() {
  S.graphSelectedHash = null;
  setMainView("graph");
  if (S.selectedCommit) leaveCommitView();
  S.selectedCommit = null;
  S.selectedConflictFile = null;
}

// ---- Commit graph: geometry, lane layout, drawing and hit testing ----

const GRAPH = {
  LANE_W: 24,
  ROW_H: 36,
  OX: 170,
  OY: 34,
  HIT_R: 14,
  UNCOMMITTED_SPACING: 72,
  NODE_R: 6,
  HEAD_R: 7,
  MERGE_R: 6,
  EDGE_WIDTH: 2,
  EDGE_WIDTH_MAIN: 2.25,
  EDGE_ALPHA: 0.78,
  EDGE_CROSS_ALPHA: 0.88,
  EDGE_NODE_GAP: 2,
  EDGE_VIEWPORT_PAD: 40,
};

const GRAPH_FONTS = {
  pill: '500 10px Inter, sans-serif',
  headPill: '600 10px Inter, sans-serif',
  message: '400 14px Inter, sans-serif',
  date: '400 11px Inter, sans-serif',
  wipTitle: '600 14px Inter, sans-serif',
  badge: '600 12px Inter, sans-serif',
};

const GRAPH_THEME_DEFAULTS = {
  lanes: [
    ["--lane-0", "#00cfff"], ["--lane-1", "#7c3aed"], ["--lane-2", "#3b82f6"], ["--lane-3", "#e879f9"],
    ["--lane-4", "#22c55e"], ["--lane-5", "#f59e0b"], ["--lane-6", "#38bdf8"], ["--lane-7", "#f87171"],
  ],
  bg: ["--graph-bg", "#0a0f1c"],
  text: ["--graph-text", "#a9b7d0"],
  textSel: ["--graph-text-sel", "#f5f7ff"],
  selRing: ["--graph-sel-ring", "#f5f7ff"],
  head: ["--graph-head", "#00cfff"],
  wip: ["--graph-wip", "#f59e0b"],
  issue: ["--graph-branch-local", "#3b82f6"],
  tag: ["--graph-tag", "#fb923c"],
  inverse: ["--text-inv", "#060913"],
};

// The theme from the document's custom properties; `read` gives a property's value.
function readGraphTheme(read) {
  const pick = ([name, fallback]) => {
    const value = String(read(name) || "").trim();
    return value || fallback;
  };
  const theme = { lanes: GRAPH_THEME_DEFAULTS.lanes.map(pick) };
  for (const key of Object.keys(GRAPH_THEME_DEFAULTS)) {
    if (key !== "lanes") theme[key] = pick(GRAPH_THEME_DEFAULTS[key]);
  }
  return theme;
}

function laneColor(theme, lane) {
  const count = theme.lanes.length;
  return theme.lanes[((lane % count) + count) % count];
}

// A six-digit hexadecimal colour with an alpha as rgba; any other colour text is kept as it is.
function hexA(color, alpha) {
  const match = /^#?([0-9a-fA-F]{6})$/.exec(String(color).trim());
  if (!match) return color;
  const value = parseInt(match[1], 16);
  return "rgba(" + ((value >> 16) & 255) + ", " + ((value >> 8) & 255) + ", " + (value & 255) + ", " + alpha + ")";
}

function nodeRadiusOf(commit, isMerge) {
  if (commit && commit.is_head) return GRAPH.HEAD_R;
  return isMerge ? GRAPH.MERGE_R : GRAPH.NODE_R;
}

// Lanes and edges of the loaded records, from their parent lists alone. With `workingTreeParent`
// (HEAD's id, when the working tree has changes) the working tree is laid out as a child of that
// commit in a row above the first (row -1): it takes a lane as any child does, kept for it down to
// its parent, so its edge (`workingTree`) meets that commit whatever other lines lie beside.
function calculateGraphLayout(commits, workingTreeParent = null) {
  const list = Array.isArray(commits) ? commits : [];
  const lanes = new Array(list.length).fill(-1);
  const laneByHash = new Map();
  const rowByHash = new Map();
  const isMerge = list.map((commit) => Boolean(commit && Array.isArray(commit.parents) && commit.parents.length > 1));
  list.forEach((commit, row) => {
    if (commit && commit.hash) rowByHash.set(commit.hash, row);
  });

  const active = [];
  const free = [];
  const expectedBy = new Map();
  let nextLane = 0;
  let maxLane = 0;
  const takeLane = () => {
    const lane = free.length > 0 ? free.shift() : nextLane++;
    active[lane] = null;
    if (lane > maxLane) maxLane = lane;
    return lane;
  };
  const freeLane = (lane) => {
    if (active[lane] != null) return;
    let at = 0;
    while (at < free.length && free[at] < lane) at++;
    if (free[at] !== lane) free.splice(at, 0, lane);
  };
  const wait = (lane, id) => {
    active[lane] = id;
    if (!expectedBy.has(id)) expectedBy.set(id, []);
    expectedBy.get(id).push(lane);
  };

  const edges = [];
  let workingTreeLane = -1;
  if (workingTreeParent && rowByHash.has(workingTreeParent)) {
    workingTreeLane = takeLane();
    wait(workingTreeLane, workingTreeParent);
    edges.push({
      childRow: -1, parentRow: rowByHash.get(workingTreeParent), childLane: workingTreeLane, routeLane: workingTreeLane,
      parentHash: workingTreeParent, childRadius: GRAPH.NODE_R + 1, open: false, workingTree: true,
    });
  }
  list.forEach((commit, row) => {
    if (!commit || !commit.hash) return;
    const hash = commit.hash;
    let lane;
    const waiting = expectedBy.get(hash);
    if (waiting && waiting.length > 0) {
      lane = Math.min(...waiting);
      expectedBy.delete(hash);
      for (const other of waiting) {
        active[other] = null;
        if (other !== lane) freeLane(other);
      }
    } else {
      lane = takeLane();
    }
    lanes[row] = lane;
    laneByHash.set(hash, lane);
    active[lane] = null;

    let parents = Array.isArray(commit.parents) ? commit.parents : [];
    if (parents.length > 1) parents = parents.filter((id, i) => id && parents.indexOf(id) === i);
    if (parents.length === 0) {
      freeLane(lane);
      return;
    }
    const childRadius = nodeRadiusOf(commit, isMerge[row]);
    // A parent that is not loaded is still a parent: its edge runs on in its lane past the last
    // row (`open`), as that lane stays reserved for it.
    const addEdge = (parentHash, routeLane) => {
      const open = !rowByHash.has(parentHash);
      const parentRow = open ? list.length : rowByHash.get(parentHash);
      edges.push({ childRow: row, parentRow, childLane: lane, routeLane, parentHash, childRadius, open });
    };
    wait(lane, parents[0]);
    for (const parent of parents.slice(1)) {
      const awaiting = expectedBy.get(parent);
      let route;
      if (awaiting && awaiting.length > 0) {
        route = awaiting[0];
      } else {
        route = takeLane();
        wait(route, parent);
      }
      addEdge(parent, route);
    }
    addEdge(parents[0], lane);
    for (let other = 0; other < nextLane; other++) {
      if (active[other] == null) freeLane(other);
    }
  });

  const resolved = [];
  for (const edge of edges) {
    if (edge.open) {
      edge.parentLane = edge.routeLane;
      edge.parentRadius = 0;
    } else {
      if (!laneByHash.has(edge.parentHash)) continue;
      edge.parentLane = laneByHash.get(edge.parentHash);
      edge.parentRadius = nodeRadiusOf(list[edge.parentRow], isMerge[edge.parentRow]);
    }
    edge.top = Math.min(edge.childRow, edge.parentRow);
    edge.bottom = Math.max(edge.childRow, edge.parentRow);
    edge.minLane = Math.min(edge.childLane, edge.routeLane, edge.parentLane);
    edge.maxLane = Math.max(edge.childLane, edge.routeLane, edge.parentLane);
    resolved.push(edge);
  }
  return { lanes, laneByHash, rowByHash, edges: resolved, maxLane, workingTreeLane };
}

function graphMessageColumnX(maxLane) {
  return GRAPH.OX + (maxLane + 1) * GRAPH.LANE_W + 10;
}

// A message ends 24 left of its date, and the date 12 left of the view's right edge.
const GRAPH_DATE_GAP = 24;
const GRAPH_DATE_RIGHT = 12;

// The width to scroll through: past the message column, room for the widest subject of the
// loaded rows and the widest date right of it, so that scrolled fully right every subject is
// drawn whole beside its date (which stays in view); never less than the column plus 240.
function graphScrollWidth(messageX, widestSubject, widestDate) {
  const needed = widestSubject > 0 ? widestSubject + GRAPH_DATE_GAP + widestDate + GRAPH_DATE_RIGHT : 0;
  return Math.ceil(messageX + Math.max(240, needed));
}

// Subjects keep at least this much room beside their dates (about 25 characters).
const GRAPH_SUBJECT_MIN = 200;

// The lanes' column, from the first lane to the message column, is at most this wide (ten lanes at
// their own places), and at most a quarter of a narrower view, unless the user dragged it to
// another width (`S.graphLanesWidth`): a history of many lanes draws the lanes in view within it,
// and what the window gains goes to the messages.
const GRAPH_LANES_DEFAULT = 10 * GRAPH.LANE_W + 10;
const GRAPH_LANES_VIEW_SHARE = 0.25;
// The widths the lanes' column can be dragged to: from two lanes to most of a wide screen.
const GRAPH_LANES_SIZE = { min: 2 * GRAPH.LANE_W + 10, max: 1600 };

function graphLanesBound(viewWidth) {
  const width = S.graphLanesWidth;
  if (Number.isFinite(width)) return clampGraphLanesWidth(width);
  return Math.max(GRAPH_LANES_SIZE.min, Math.min(GRAPH_LANES_DEFAULT, Math.floor(viewWidth * GRAPH_LANES_VIEW_SHARE)));
}

function clampGraphLanesWidth(width) {
  return Math.min(GRAPH_LANES_SIZE.max, Math.max(GRAPH_LANES_SIZE.min, Math.round(width)));
}

// The message column's x for the loaded lanes 0 to `maxLane`: where the lanes end, within the
// lanes' column of `lanesWidth`, unless that leaves the subjects less than GRAPH_SUBJECT_MIN in a
// view of this width; then as far right as leaves them that much (never left of two lanes).
// It depends on nothing the scroll position changes: the lanes in view are drawn within it,
// closer together where they do not fit (`graphLanePlacement`), so scrolling never moves the
// messages. `dateRoom` is the room a date takes with its gaps.
function graphColumnX(maxLane, viewWidth, dateRoom, lanesWidth = GRAPH_LANES_DEFAULT) {
  const bounded = Math.min(graphMessageColumnX(maxLane), GRAPH.OX + lanesWidth);
  const free = Math.floor(viewWidth - dateRoom - GRAPH_SUBJECT_MIN);
  return bounded <= free ? bounded : Math.max(graphMessageColumnX(1), free);
}

// From the last lane to the message column, as when every lane stands at its own place: room for
// its node and the column's bar.
const GRAPH_LAST_LANE_ROOM = GRAPH.LANE_W + 10;

// The lanes that draw something in rows `first` to `last`: the lanes of their nodes and every lane
// an edge that crosses those rows passes through, with `extra` ones, in ascending order.
function graphLanesInRows(layout, first, last, extra = []) {
  const used = new Set(extra.filter((lane) => lane >= 0));
  for (let row = Math.max(0, first); row <= last && row < layout.lanes.length; row++) {
    if (layout.lanes[row] >= 0) used.add(layout.lanes[row]);
  }
  for (const edge of layout.edges) {
    if (edge.bottom < first || edge.top > last) continue;
    used.add(edge.childLane);
    used.add(edge.routeLane);
    used.add(edge.parentLane);
  }
  return [...used].sort((a, b) => a - b);
}

// Where the lanes stand left of the column at `columnX` (from `graphColumnX`): every lane at its
// own place when all of them fit; otherwise only the lanes in view (`inView`, ascending), side by
// side in lane order, closer together when even they do not fit (in quarter pixels), the last one
// at most GRAPH_LAST_LANE_ROOM left of the column as at their own places: however many lanes are
// in view, each is drawn, and none past the column. Answers {pitch, slots (lane to place, null for
// every lane at its own), columnX}.
function graphLanePlacement(maxLane, inView, columnX) {
  if (graphMessageColumnX(maxLane) <= columnX) return { pitch: GRAPH.LANE_W, slots: null, columnX };
  const gaps = Math.max(1, inView.length - 1);
  const room = Math.max(0, columnX - GRAPH_LAST_LANE_ROOM - GRAPH.OX);
  const fit = room / gaps;
  const pitch = Math.min(GRAPH.LANE_W, fit >= 1 ? Math.floor(fit * 4) / 4 : fit);
  return { pitch, slots: new Map(inView.map((lane, slot) => [lane, slot])), columnX };
}

// The lanes' drawing ends this far left of the message column (where its bar stands).
const GRAPH_LANES_GAP = 16;

function placedLaneX(placement, lane) {
  const slot = placement.slots && placement.slots.has(lane) ? placement.slots.get(lane) : lane;
  return GRAPH.OX + slot * placement.pitch;
}

// A node's radius where lanes stand `pitch` apart: its own, or less so that neighbours keep apart.
function placedNodeRadius(radius, pitch) {
  return Math.min(radius, Math.max(2, Math.floor(pitch / 2) - 1));
}

// An edge's width where lanes stand `pitch` apart: its own, or thinner so that a gap stays.
function placedEdgeWidth(width, pitch) {
  return Math.min(width, Math.max(1, pitch / 2.5));
}

// Scrolled past the message column, a subject that fits between the view's left edge and its date
// is drawn from that edge (10 in), so it stays whole in view; a longer one stays in the column, so
// that scrolling on to the right reaches its end.
function graphSubjectX(messageX, viewLeft, dateX, subjectWidth) {
  const atEdge = viewLeft + GRAPH_SUBJECT_INSET;
  if (atEdge <= messageX) return messageX;
  return dateX - GRAPH_DATE_GAP - atEdge >= subjectWidth ? atEdge : messageX;
}

const GRAPH_SUBJECT_INSET = 10;

let graphTextWidthCache = null;
// The lanes' places in the last frame drawn, for hit tests.
let graphPlacement = { pitch: GRAPH.LANE_W, slots: null, columnX: Infinity };

function graphDateRoom(dateWidth) {
  return GRAPH_DATE_GAP + dateWidth + GRAPH_DATE_RIGHT;
}

// The widest subject and date of the loaded rows, measured once per layout and per minute (the
// relative dates change with the clock).
function graphWidestTexts(ctx, layout) {
  const minute = Math.floor(Date.now() / 60000);
  const cached = graphTextWidthCache;
  if (cached && cached.layout === layout && cached.minute === minute) return cached;
  let subject = 0;
  let date = 0;
  const rows = graphRows();
  ctx.font = GRAPH_FONTS.message;
  rows.forEach((commit, row) => {
    if (commit && layout.lanes[row] >= 0) subject = Math.max(subject, ctx.measureText(commitSubject(commit)).width);
  });
  ctx.font = GRAPH_FONTS.date;
  rows.forEach((commit, row) => {
    if (commit && layout.lanes[row] >= 0) date = Math.max(date, ctx.measureText(relTime(commit.timestamp)).width);
  });
  graphTextWidthCache = { layout, minute, subject, date };
  return graphTextWidthCache;
}

function commitSubject(commit) {
  return String(commit.message || "").split("\n")[0];
}

let graphLayoutCache = null;
let graphRowsCache = null;

// The records the graph draws, one per row: every loaded commit, or under the "Current Branch"
// filter the loaded commits of the current branch's history (what `git log` of it lists), in
// loaded order.
function graphRows() {
  const commits = S.commits;
  const branch = currentBranchFilterActive() ? S.branch || "" : null;
  const cached = graphRowsCache;
  if (cached && cached.list === commits && cached.version === S.commitsVersion &&
      cached.count === commits.length && cached.branch === branch) {
    return cached.rows;
  }
  let rows = commits;
  if (branch !== null) {
    const reached = branchCommitHashes(commits, branch);
    rows = commits.filter((commit) => commit && reached.has(commit.hash));
  }
  graphRowsCache = { list: commits, version: S.commitsVersion, count: commits.length, branch, rows };
  return rows;
}

function getGraphLayout() {
  const commits = graphRows();
  const head = commits.find((commit) => commit && commit.is_head);
  const key = {
    list: commits, version: S.commitsVersion, count: commits.length, head: head ? head.hash : null,
    workingTree: hasWorkingTreeChanges(),
  };
  const cached = graphLayoutCache;
  if (cached && cached.key.list === key.list && cached.key.version === key.version &&
      cached.key.count === key.count && cached.key.head === key.head && cached.key.workingTree === key.workingTree) {
    return cached.layout;
  }
  const layout = calculateGraphLayout(commits, key.workingTree ? key.head : null);
  graphLayoutCache = { key, layout };
  return layout;
}

// Branch names grouped by their local name: main and origin/main share one group.
function groupBranchNames(names) {
  const groups = [];
  const byName = new Map();
  for (const name of Array.isArray(names) ? names : []) {
    if (name === "HEAD") continue;
    const remote = name.startsWith("origin/");
    const groupName = remote ? name.slice("origin/".length) : name;
    let group = byName.get(groupName);
    if (!group) {
      group = { name: groupName, local: false, remote: false };
      byName.set(groupName, group);
      groups.push(group);
    }
    if (remote) group.remote = true;
    else group.local = true;
  }
  return groups;
}

// The longest prefix of `text` that fits `maxWidth` with a trailing ellipsis.
function fitText(measure, text, maxWidth) {
  if (measure(text) <= maxWidth) return text;
  if (measure("…") > maxWidth) return "";
  let low = 0;
  let high = text.length;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (measure(text.slice(0, mid) + "…") <= maxWidth) low = mid;
    else high = mid - 1;
  }
  return text.slice(0, low) + "…";
}

// A name cut to `maxWidth` with "…": what is kept comes from its end, where names that share a
// prefix (gitgui-0.10.0, gitgui-0.10.1, v41.0, v42.0) differ; from 9 characters kept on, a third
// of them from its start.
function fitName(measure, text, maxWidth) {
  if (measure(text) <= maxWidth) return text;
  if (measure("…") > maxWidth) return "";
  const cut = (kept) => {
    const head = kept >= 9 ? Math.floor(kept / 3) : 0;
    return text.slice(0, head) + "…" + text.slice(text.length - (kept - head));
  };
  let low = 0;
  let high = text.length - 1;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (measure(cut(mid)) <= maxWidth) low = mid;
    else high = mid - 1;
  }
  return cut(low);
}

const PILL = { H: 20, R: 5, PAD: 8, GAP: 4, ICON: 12, ICON_GAP: 2, ICON_TEXT_GAP: 4, START_X: 10, NODE_GAP: 30 };

// The pills of one commit left of its node: kind ("head", "branch", "tag"), text, icons, x, width.
// `measure(text, font)` gives a text's width.
function graphPillsFor(commit, nodeX, measure) {
  const pills = [];
  const limit = nodeX - PILL.NODE_GAP;
  let x = PILL.START_X;
  let ended = false;
  const groups = groupBranchNames(commit.branches);
  const place = (kind, text, icons, font, minRoom) => {
    const iconWidth = icons.length > 0 ? icons.length * PILL.ICON + (icons.length - 1) * PILL.ICON_GAP + PILL.ICON_TEXT_GAP : 0;
    const fixed = PILL.PAD * 2 + iconWidth;
    const room = limit - x;
    if (room < fixed + minRoom) return false;
    let shown = text;
    const textWidth = measure(text, font);
    if (textWidth > room - fixed) {
      shown = fitName((t) => measure(t, font), text, room - fixed);
      ended = true;
    }
    const width = fixed + measure(shown, font);
    pills.push({ kind, text: shown, icons, x, width });
    x += width + PILL.GAP;
    return true;
  };
  if (commit.is_head && !groups.some((group) => group.local)) {
    place("head", "HEAD", [], GRAPH_FONTS.headPill, 12);
  }
  for (const group of groups) {
    if (ended) break;
    const icons = [];
    if (group.local) icons.push("local");
    if (group.remote) icons.push("remote");
    const text = (commit.is_head && group.local ? "✓ " : "") + group.name;
    if (!place("branch", text, icons, GRAPH_FONTS.pill, 12)) break;
  }
  for (const tag of Array.isArray(commit.tags) ? commit.tags : []) {
    if (ended) break;
    if (limit - x < 28) break;
    if (!place("tag", tag, [], GRAPH_FONTS.pill, 0)) break;
  }
  return pills;
}

let graphRenderScheduled = false;
let graphResizeObserver = null;

function graphWrap() {
  return document.querySelector(".graph-canvas-wrap");
}

function hasWorkingTreeChanges() {
  return (S.staged || []).length + (S.unstaged || []).length > 0;
}

function graphOffsetY() {
  return hasWorkingTreeChanges() ? GRAPH.UNCOMMITTED_SPACING : 0;
}

function setupCanvas() {
  const canvas = document.getElementById("graph-canvas");
  const wrap = graphWrap();
  if (!canvas || !wrap) return;
  S.canvas = canvas;
  S.ctx = canvas.getContext("2d");
  wrap.addEventListener("click", onGraphClick);
  wrap.addEventListener("contextmenu", onGraphContextMenu);
  wrap.addEventListener("scroll", () => {
    const track = document.getElementById("graph-cols-track");
    if (track) track.style.transform = "translateX(" + -wrap.scrollLeft + "px)";
    scheduleGraphRender();
  });
  window.addEventListener("resize", scheduleGraphRender);
  if (typeof ResizeObserver === "function") {
    graphResizeObserver = new ResizeObserver(() => scheduleGraphRender());
    graphResizeObserver.observe(wrap);
  }
}

function scheduleGraphRender() {
  if (graphRenderScheduled) return;
  graphRenderScheduled = true;
  requestAnimationFrame(() => {
    graphRenderScheduled = false;
    renderGraph();
  });
}

function renderGraph() {
  const canvas = S.canvas;
  const ctx = S.ctx;
  const wrap = graphWrap();
  if (!canvas || !ctx || !wrap) return;
  const style = getComputedStyle(document.documentElement);
  const theme = readGraphTheme((name) => style.getPropertyValue(name));
  const offset = graphOffsetY();
  const layout = getGraphLayout();
  const rows = graphRows().length;
  const widest = graphWidestTexts(ctx, layout);

  const viewWidth = wrap.clientWidth;
  const viewHeight = wrap.clientHeight;
  const dateRoom = graphDateRoom(widest.date);
  const messageX = graphColumnX(layout.maxLane, viewWidth, dateRoom, graphLanesBound(viewWidth));
  const spacer = document.getElementById("graph-spacer");
  if (spacer) {
    spacer.style.width = graphScrollWidth(messageX, widest.subject, widest.date) + "px";
    spacer.style.height = graphBottomY(rows, offset) + "px";
  }
  // The canvas follows the scroll position, and where it stands counts towards what can be
  // scrolled: it is put back at the top left before the position is read, so that the position
  // is one within the rows (the view clamps it when they got fewer), never one the canvas held.
  canvas.style.transform = "none";
  const scrollTop = wrap.scrollTop;
  const first = Math.max(0, Math.floor((scrollTop - GRAPH.OY - offset) / GRAPH.ROW_H) - 1);
  const last = Math.min(rows - 1, Math.ceil((scrollTop + viewHeight - GRAPH.OY - offset) / GRAPH.ROW_H) + 1);
  // Lanes of the rows in view and of the working tree's row when it is near them.
  const extra = [];
  if (layout.workingTreeLane >= 0 && scrollTop < GRAPH.OY + 36 + 2 * GRAPH.ROW_H) extra.push(layout.workingTreeLane);
  const inView = graphLanesInRows(layout, first - 1, last + 1, extra);
  const placement = graphLanePlacement(layout.maxLane, inView, messageX);
  graphPlacement = placement;

  const ratio = Math.max(1, window.devicePixelRatio || 1);
  const backingWidth = Math.floor(viewWidth * ratio);
  const backingHeight = Math.floor(viewHeight * ratio);
  if (canvas.width !== backingWidth || canvas.height !== backingHeight) {
    canvas.width = backingWidth;
    canvas.height = backingHeight;
    canvas.style.width = viewWidth + "px";
    canvas.style.height = viewHeight + "px";
  }
  const scrollLeft = wrap.scrollLeft;
  canvas.style.transform = "translate(" + scrollLeft + "px, " + scrollTop + "px)";
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.fillStyle = theme.bg;
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.setTransform(ratio, 0, 0, ratio, -scrollLeft * ratio, -scrollTop * ratio);

  placeGraphHeadings(messageX, scrollLeft);

  const empty = document.getElementById("graph-empty");
  if (rows === 0 && !hasWorkingTreeChanges()) {
    if (empty) empty.classList.remove("hidden");
    return;
  }
  if (empty) empty.classList.add("hidden");

  const view = { left: scrollLeft, top: scrollTop, width: viewWidth, height: viewHeight };
  const frame = { ctx, theme, layout, offset, messageX, view, first, last };
  if (hasWorkingTreeChanges()) drawFutureCommit(frame);
  drawEdges(frame);
  drawNodes(frame);
}

// "Commit message" keeps to the view's left edge, as the subjects do, once the column is scrolled past.
function placeGraphHeadings(messageX, scrollLeft) {
  const place = (selector, x) => {
    const heading = document.querySelector(selector);
    if (heading) heading.style.left = x + "px";
  };
  const date = document.querySelector(".graph-col-date");
  const dateLeft = date ? date.offsetLeft : Infinity;
  const messageLeft = Math.max(messageX, scrollLeft + GRAPH_SUBJECT_INSET);
  place(".graph-col-refs", 10);
  place(".graph-col-graph", GRAPH.OX);
  place(".graph-col-msg", messageLeft);
  // Lanes that leave the subjects no room put the column under "Date": the heading is cut short
  // with an ellipsis rather than run under it.
  const messageHeading = document.querySelector(".graph-col-msg");
  if (messageHeading) {
    messageHeading.style.maxWidth = Math.max(0, dateLeft - (messageLeft - scrollLeft) - GRAPH_HEADING_GAP) + "px";
  }
  place(".graph-lanes-resizer", messageX - GRAPH_LANES_GAP - 3);
  // A history of one or two lanes leaves "Graph" less room than its text: it is cut short with an
  // ellipsis rather than run into "Commit message".
  const graphHeading = document.querySelector(".graph-col-graph");
  if (graphHeading) graphHeading.style.maxWidth = Math.max(0, messageX - GRAPH.OX - GRAPH_HEADING_GAP) + "px";
}

const GRAPH_HEADING_GAP = 6;

function graphRowY(row, offset) {
  return GRAPH.OY + offset + row * GRAPH.ROW_H;
}

// The graph's bottom edge below `rows` rows: the end of its scroll extent, where the lines of
// parents not loaded end.
function graphBottomY(rows, offset) {
  return GRAPH.OY + offset + rows * GRAPH.ROW_H + 40;
}

// A lane's x where the last frame placed it.
function graphLaneX(lane) {
  return placedLaneX(graphPlacement, lane);
}

function drawEdges(frame) {
  const { ctx, layout, view, first, last, theme } = frame;
  const top = first - 1;
  const bottom = last + 1;
  const left = view.left - GRAPH.EDGE_VIEWPORT_PAD;
  const right = view.left + view.width + GRAPH.EDGE_VIEWPORT_PAD;
  let color = null;
  let alpha = null;
  let width = null;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  for (const edge of layout.edges) {
    if (edge.workingTree || edge.bottom < top || edge.top > bottom) continue;
    if (graphLaneX(edge.maxLane) + GRAPH.EDGE_VIEWPORT_PAD < left ||
        graphLaneX(edge.minLane) - GRAPH.EDGE_VIEWPORT_PAD > right) continue;
    const straight = edge.childLane === edge.parentLane;
    const edgeColor = laneColor(theme, edge.routeLane);
    const edgeAlpha = straight ? GRAPH.EDGE_ALPHA : GRAPH.EDGE_CROSS_ALPHA;
    const edgeWidth = placedEdgeWidth(straight ? GRAPH.EDGE_WIDTH_MAIN : GRAPH.EDGE_WIDTH, graphPlacement.pitch);
    if (edgeColor !== color) ctx.strokeStyle = color = edgeColor;
    if (edgeAlpha !== alpha) ctx.globalAlpha = alpha = edgeAlpha;
    if (edgeWidth !== width) ctx.lineWidth = width = edgeWidth;
    drawGraphEdge(ctx, edge, frame.offset);
  }
  ctx.globalAlpha = 1;
}

function drawGraphEdge(ctx, edge, offset) {
  const childX = graphLaneX(edge.childLane);
  const routeX = graphLaneX(edge.routeLane);
  const parentX = graphLaneX(edge.parentLane);
  const pitch = graphPlacement.pitch;
  const startY = graphRowY(edge.childRow, offset) + placedNodeRadius(edge.childRadius, pitch) + GRAPH.EDGE_NODE_GAP;
  const endY = edge.open
    ? graphBottomY(edge.parentRow, offset)
    : graphRowY(edge.parentRow, offset) - placedNodeRadius(edge.parentRadius, pitch) - GRAPH.EDGE_NODE_GAP;
  if (endY <= startY) return;
  const curve = (x0, y0, x1, y1) => {
    const mid = (y0 + y1) / 2;
    ctx.bezierCurveTo(x0, mid, x1, mid, x1, y1);
  };
  ctx.beginPath();
  ctx.moveTo(childX, startY);
  if (Math.abs(childX - routeX) <= 0.5 && Math.abs(routeX - parentX) <= 0.5) {
    ctx.lineTo(parentX, endY);
  } else if (edge.parentRow - edge.childRow < 1.35) {
    curve(childX, startY, parentX, endY);
  } else {
    const step = Math.min(GRAPH.ROW_H - edge.childRadius - GRAPH.EDGE_NODE_GAP, (endY - startY) / 2);
    let y = startY;
    if (edge.routeLane !== edge.childLane) {
      curve(childX, y, routeX, y + step);
      y += step;
    }
    if (edge.routeLane !== edge.parentLane) {
      const bendY = Math.max(y, endY - step);
      ctx.lineTo(routeX, bendY);
      curve(routeX, bendY, parentX, endY);
    } else {
      ctx.lineTo(routeX, endY);
    }
  }
  ctx.stroke();
}

function drawNodes(frame) {
  const { ctx, layout, offset, messageX, view, first, last, theme } = frame;
  const selectedHash = S.graphSelectedHash;
  const rightEdge = view.left + view.width;
  const dates = [];
  for (let row = first; row <= last; row++) {
    const commit = graphRows()[row];
    const lane = layout.lanes[row];
    if (!commit || lane < 0) continue;
    const color = laneColor(theme, lane);
    const x = graphLaneX(lane);
    const y = graphRowY(row, offset);
    const selected = selectedHash !== null && commit.hash === selectedHash;
    const radius = placedNodeRadius(commit.is_head ? GRAPH.HEAD_R : GRAPH.NODE_R, graphPlacement.pitch);

    const tint = selected ? hexA(color, 0.12) : commit.is_head ? hexA(theme.head, 0.06) : null;
    if (tint) {
      ctx.fillStyle = tint;
      ctx.fillRect(view.left, y - GRAPH.ROW_H / 2, view.width, GRAPH.ROW_H);
    }
    drawBranchConnector(ctx, commit, x, y, color, theme, selected);
    drawAvatar(ctx, commit, x, y, radius);
    ctx.beginPath();
    ctx.arc(x, y, radius, 0, Math.PI * 2);
    ctx.strokeStyle = color;
    ctx.lineWidth = 2;
    ctx.stroke();
    if (selected) {
      ctx.beginPath();
      ctx.arc(x, y, radius + 3, 0, Math.PI * 2);
      ctx.strokeStyle = theme.selRing;
      ctx.lineWidth = 2;
      ctx.stroke();
      ctx.beginPath();
      ctx.arc(x, y, radius + 6, 0, Math.PI * 2);
      ctx.strokeStyle = hexA(color, 0.35);
      ctx.lineWidth = 1;
      ctx.stroke();
    }

    ctx.fillStyle = color;
    roundedRect(ctx, messageX - 14, y - 9, 3, 18, 1.5);
    ctx.fill();
    ctx.fillStyle = hexA(theme.text, 0.05);
    ctx.fillRect(messageX - 20, y + GRAPH.ROW_H / 2 - 1, rightEdge - (messageX - 20), 1);

    ctx.font = GRAPH_FONTS.date;
    const date = relTime(commit.timestamp);
    const dateX = rightEdge - GRAPH_DATE_RIGHT - ctx.measureText(date).width;
    dates.push({ date, dateX, y, tint });

    ctx.font = GRAPH_FONTS.message;
    const subjectX = graphSubjectX(messageX, view.left, dateX, ctx.measureText(commitSubject(commit)).width);
    const room = dateX - GRAPH_DATE_GAP - subjectX;
    if (room >= 30) drawCommitMessage(ctx, commit, subjectX, y + 5, room, theme);
  }
  drawDates(ctx, dates, rightEdge, theme);
}

// The dates go over everything else on an opaque ground, as the Date heading does, so lanes and
// nodes running under the right edge never cover them.
function drawDates(ctx, dates, rightEdge, theme) {
  ctx.font = GRAPH_FONTS.date;
  ctx.textBaseline = "alphabetic";
  for (const { date, dateX, y, tint } of dates) {
    const top = y - GRAPH.ROW_H / 2;
    const left = dateX - 12;
    ctx.fillStyle = theme.bg;
    ctx.fillRect(left, top, rightEdge - left, GRAPH.ROW_H - 1);
    if (tint) {
      ctx.fillStyle = tint;
      ctx.fillRect(left, top, rightEdge - left, GRAPH.ROW_H - 1);
    }
    ctx.globalAlpha = 0.65;
    ctx.fillStyle = theme.text;
    ctx.fillText(date, dateX, y + 4);
    ctx.globalAlpha = 1;
  }
}

function drawCommitMessage(ctx, commit, x, y, room, theme) {
  ctx.font = GRAPH_FONTS.message;
  const summary = commitSubject(commit);
  const shown = fitText((text) => ctx.measureText(text).width, summary, room);
  let at = x;
  for (const part of shown.split(/(#\d+)/)) {
    if (!part) continue;
    ctx.fillStyle = /^#\d+$/.test(part) ? theme.issue : theme.textSel;
    ctx.fillText(part, at, y);
    at += ctx.measureText(part).width;
  }
}

function roundedRect(ctx, x, y, width, height, radius) {
  const r = Math.min(radius, width / 2, height / 2);
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + width, y, x + width, y + height, r);
  ctx.arcTo(x + width, y + height, x, y + height, r);
  ctx.arcTo(x, y + height, x, y, r);
  ctx.arcTo(x, y, x + width, y, r);
  ctx.closePath();
}

function remoteProviderIcon() {
  const provider = typeof Auth !== "undefined" && Auth && Auth.provider ? String(Auth.provider).toLowerCase() : "";
  return ProviderIcons[provider] && provider !== "local" ? ProviderIcons[provider] : ProviderIcons.github;
}

function drawBranchConnector(ctx, commit, nodeX, y, color, theme, selected) {
  const hasRefs = (commit.branches || []).length > 0 || (commit.tags || []).length > 0;
  if (!hasRefs && !commit.is_head) return;
  const measure = (text, font) => {
    ctx.font = font;
    return ctx.measureText(text).width;
  };
  for (const pill of graphPillsFor(commit, nodeX, measure)) {
    const top = y - PILL.H / 2;
    const fill = pill.kind === "head" ? theme.head : pill.kind === "tag" ? theme.tag : color;
    ctx.fillStyle = fill;
    roundedRect(ctx, pill.x, top, pill.width, PILL.H, PILL.R);
    ctx.fill();
    if (selected && pill.kind !== "head") {
      ctx.strokeStyle = "rgba(255, 255, 255, 0.8)";
      ctx.lineWidth = 1;
      ctx.stroke();
    }
    let x = pill.x + PILL.PAD;
    for (const icon of pill.icons) {
      drawPillIcon(ctx, icon === "local" ? ProviderIcons.local : remoteProviderIcon(), x, y);
      x += PILL.ICON + PILL.ICON_GAP;
    }
    if (pill.icons.length > 0) x += PILL.ICON_TEXT_GAP - PILL.ICON_GAP;
    ctx.font = pill.kind === "head" ? GRAPH_FONTS.headPill : GRAPH_FONTS.pill;
    ctx.fillStyle = pill.kind === "branch" ? "#ffffff" : theme.inverse;
    ctx.textBaseline = "middle";
    ctx.fillText(pill.text, x, y + 1);
    ctx.textBaseline = "alphabetic";
  }
}

// A 24-unit icon path scaled by one half into its 12-pixel slot at the row's centre line.
function drawPillIcon(ctx, icon, x, y) {
  if (!icon || typeof Path2D !== "function") return;
  ctx.save();
  ctx.translate(x, y - PILL.ICON / 2);
  ctx.scale(0.5, 0.5);
  const path = new Path2D(icon.path);
  if (icon.stroke) {
    ctx.strokeStyle = "rgba(255, 255, 255, 0.92)";
    ctx.lineWidth = 2;
    ctx.stroke(path);
  } else {
    ctx.fillStyle = "rgba(255, 255, 255, 0.92)";
    ctx.fill(path);
  }
  ctx.restore();
}

// The working tree's row (row -1 of the layout) and its dashed edge to HEAD's commit.
function drawFutureCommit(frame) {
  const { ctx, layout, theme, messageX, view, offset } = frame;
  const edge = layout.edges.find((candidate) => candidate.workingTree);
  if (!edge) return;
  const y = graphRowY(-1, offset);
  if (edge.parentRow >= frame.first - 1) {
    ctx.save();
    ctx.strokeStyle = theme.wip;
    ctx.lineWidth = 2;
    ctx.lineCap = "round";
    ctx.setLineDash([5, 3]);
    drawGraphEdge(ctx, edge, offset);
    ctx.restore();
  }
  if (y + GRAPH.ROW_H < view.top - GRAPH.ROW_H || y - GRAPH.ROW_H > view.top + view.height + GRAPH.ROW_H) return;
  const x = graphLaneX(layout.workingTreeLane);

  ctx.fillStyle = hexA(theme.wip, 0.08);
  ctx.fillRect(view.left, y - GRAPH.ROW_H / 2, view.width, GRAPH.ROW_H);

  ctx.save();
  ctx.shadowColor = theme.wip;
  ctx.shadowBlur = 12;
  ctx.strokeStyle = theme.wip;
  ctx.lineWidth = 2;
  ctx.beginPath();
  ctx.arc(x, y, GRAPH.NODE_R + 1, 0, Math.PI * 2);
  ctx.stroke();
  ctx.restore();
  ctx.fillStyle = theme.wip;
  ctx.beginPath();
  ctx.arc(x, y, 2, 0, Math.PI * 2);
  ctx.fill();

  const staged = (S.staged || []).length;
  const unstaged = (S.unstaged || []).length;
  const total = staged + unstaged;
  // Like the subjects, the title keeps to the view's left edge once the column is scrolled past.
  const titleX = Math.max(messageX, view.left + GRAPH_SUBJECT_INSET) - 2;
  ctx.font = GRAPH_FONTS.wipTitle;
  ctx.fillStyle = theme.wip;
  ctx.fillText("UNCOMMITTED", titleX, y + 5);
  // A wider fall-back font must not run the title into the count.
  const titleWidth = ctx.measureText("UNCOMMITTED").width;
  ctx.font = GRAPH_FONTS.message;
  ctx.fillStyle = theme.text;
  const countText = total + (total > 1 ? " files" : " file");
  const countX = titleX + Math.max(110, titleWidth + 8);
  ctx.fillText(countText, countX, y + 5);
  let badgeX = countX + ctx.measureText(countText).width + 12;
  ctx.font = GRAPH_FONTS.badge;
  const badge = (text, color) => {
    const width = ctx.measureText(text).width + 10;
    ctx.fillStyle = color;
    roundedRect(ctx, badgeX, y - 10, width, 20, 4);
    ctx.fill();
    ctx.fillStyle = theme.inverse;
    ctx.fillText(text, badgeX + 5, y + 4);
    badgeX += width + 6;
  };
  if (staged > 0) badge("+" + staged, theme.head);
  if (unstaged > 0) badge("~" + unstaged, theme.wip);
}

// ---- Hit testing ----

function graphContentPoint(event) {
  const wrap = graphWrap();
  const box = wrap.getBoundingClientRect();
  return { x: event.clientX - box.left + wrap.scrollLeft, y: event.clientY - box.top + wrap.scrollTop };
}

function graphRowAt(y) {
  const r = y - GRAPH.OY - graphOffsetY();
  if (r < -GRAPH.ROW_H / 2) return -1;
  const row = Math.round(r / GRAPH.ROW_H);
  return row >= 0 && row < graphRows().length ? row : -1;
}

// The commit whose row is at y, wherever along the row: the whole row stands for its commit.
function commitRowAt(x, y) {
  const row = graphRowAt(y);
  return row < 0 ? null : graphRows()[row];
}

function futureCommitAt(x, y) {
  if (!hasWorkingTreeChanges()) return null;
  const layout = getGraphLayout();
  if (layout.workingTreeLane < 0) return null;
  const dx = x - graphLaneX(layout.workingTreeLane);
  const dy = y - graphRowY(-1, graphOffsetY());
  return dx * dx + dy * dy <= GRAPH.HIT_R * GRAPH.HIT_R ? { future: true } : null;
}

function onGraphClick(event) {
  if (!(event.target instanceof Element) || event.target.closest("button")) return;
  const point = graphContentPoint(event);
  const commit = commitRowAt(point.x, point.y);
  if (commit) {
    selectGraphRow(commit);
    showCommitChanges(commit);
    return;
  }
  if (futureCommitAt(point.x, point.y)) showUncommittedChanges();
}

function onGraphContextMenu(event) {
  const point = graphContentPoint(event);
  const commit = commitRowAt(point.x, point.y);
  if (!commit) return;
  event.preventDefault();
  selectGraphRow(commit);
  showCommitContextMenu(event, commit);
}

function selectGraphRow(commit) {
  S.graphSelectedHash = commit ? commit.hash : null;
  renderGraph();
}

// ---- Conflict view: loading a conflicted file ----

const CONFLICT_ACCEPT_BUTTONS = ["btn-accept-ours", "btn-accept-base", "btn-accept-theirs", "btn-accept-both"];

// Switches to the conflict view and loads the row's index stages into S.conflictContents.
async function showConflictView(row) {
  const repo = S.repo;
  if (!repo) return;
  S.selectedConflictFile = row;
  S.conflictContents = null;
  setMainView("conflict");
  set("conflict-file-name", row.path);
  set("conflict-ours", "Loading…");
  set("conflict-theirs", "Loading…");
  const editor = document.getElementById("conflict-result");
  if (editor) {
    fillConflictEditor(editor, "");
    editor.disabled = true;
  }
  for (const id of [...CONFLICT_ACCEPT_BUTTONS, "btn-mark-resolved"]) setConflictButtonDisabled(id, true);

  const isCurrent = () => S.repo === repo && S.selectedConflictFile === row;
  try {
    const data = await invoke("get_conflict_contents", { path: row.path, expectedRepo: repo });
    if (!isCurrent()) return;
    S.conflictContents = data;
    const sideText = (text, missing) => (data.is_binary ? "Binary content is not rendered as text." : text || missing);
    set("conflict-ours", sideText(data.ours, "(no ours version)"));
    set("conflict-theirs", sideText(data.theirs, "(no theirs version)"));
  } catch (error) {
    if (!isCurrent() || isSwitchCancellation(error)) return;
    S.conflictContents = null;
    set("conflict-ours", "Failed to load conflict: " + errorText(error));
    set("conflict-theirs", "");
    toast("Failed to load conflict contents: " + errorText(error), true);
  }
}

// Fills the base pane, the buttons and the result editor from S.conflictContents; a text
// conflict's editor receives the working file with its conflict markers.
async function renderConflictBase() {
  const data = S.conflictContents;
  const editor = document.getElementById("conflict-result");
  conflictDeleteResolution = null;
  for (const side of CONFLICT_SIDES) setConflictButtonDisabled("btn-accept-" + side, !data);
  const baseButton = document.getElementById("btn-accept-base");
  if (baseButton) {
    const { label, title } = conflictBaseButton(data);
    baseButton.textContent = label;
    baseButton.title = title;
  }
  setConflictButtonDisabled("btn-accept-both", !conflictCanAcceptBoth(data));

  const showEditor = (text, enabled) => {
    if (!editor) return;
    fillConflictEditor(editor, text);
    editor.disabled = !enabled;
  };
  const mode = conflictResolutionMode(data);
  if (mode === "missing") {
    set("conflict-base", "Conflict data could not be loaded. Return to the file list and retry.");
    showEditor("", false);
    setConflictButtonDisabled("btn-mark-resolved", true);
    return;
  }
  if (mode === "binary") {
    set("conflict-base", "Binary conflict: use the side buttons to preserve the selected blob exactly.");
    set("conflict-ours", "Binary content is not rendered as text.");
    set("conflict-theirs", "Binary content is not rendered as text.");
    showEditor("Choose Accept Ours, Accept Base, or Accept Theirs to resolve this binary conflict.", false);
    setConflictButtonDisabled("btn-mark-resolved", true);
    return;
  }
  if (mode === "truncated") {
    set("conflict-base", "This text conflict exceeds the safe preview limit. The panes show previews " +
      "only; choose a side to preserve its complete file contents.");
    showEditor("Choose Accept Ours, Accept Base, or Accept Theirs to resolve this large conflict without " +
      "truncating its contents.", false);
    setConflictButtonDisabled("btn-mark-resolved", true);
    return;
  }
  set("conflict-base", data.has_base ? data.base : "(no common ancestor version)");
  await loadConflictWorkingFile(data, editor);
}

// Puts the working file into the result editor. A preview that is cut short, or that the reader
// took for binary, is never offered for editing: writing it back would lose the file's content.
async function loadConflictWorkingFile(data, editor) {
  const repo = S.repo;
  const path = S.selectedConflictFile && S.selectedConflictFile.path;
  if (!editor) return;
  if (!repo || !path) {
    editor.disabled = false;
    setConflictButtonDisabled("btn-mark-resolved", false);
    return;
  }
  editor.disabled = true;
  setConflictButtonDisabled("btn-mark-resolved", true);
  const isCurrent = () =>
    S.repo === repo && S.conflictContents === data && Boolean(S.selectedConflictFile) && S.selectedConflictFile.path === path;
  let file;
  try {
    file = await invoke("read_file", { path, expectedRepo: repo });
  } catch (error) {
    console.warn("Could not read the conflicted file:", error);
    file = null;
  }
  if (!isCurrent()) return;
  if (!file || file.is_binary) {
    fillConflictEditor(editor, "Could not load the current worktree contents. Choose a side, or enter the complete " +
      "resolved content to enable Mark Resolved.");
    editor.disabled = false;
    return;
  }
  if (file.truncated) {
    fillConflictEditor(editor, "This conflict file exceeds the safe editor preview limit. Choose Accept Ours, Accept " +
      "Base, or Accept Theirs to resolve it without truncating its contents.");
    return;
  }
  fillConflictEditor(editor, file.content || "");
  editor.disabled = false;
  setConflictButtonDisabled("btn-mark-resolved", false);
}

// Refreshes the status and opens its first conflicted row, whatever its kind.
async function openFirstConflict(expectedRepo = S.repo) {
  if (!expectedRepo || S.repo !== expectedRepo) return;
  await loadStatus();
  await statusLoadsSettled();
  if (S.repo !== expectedRepo) return;
  const first = S.conflicts[0];
  if (!first) return;
  await showConflictView(first);
  if (S.repo === expectedRepo) await renderConflictBase();
}
