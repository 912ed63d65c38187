// Page core: shared state, the back-end bindings, escaping, status letters, context menus,
// icon inlining, avatars and loading placeholders. Every other page script builds on this one.
"use strict";

// ---- Desktop shell bindings, taken once at load ----

const PAGE_INTERFACE_MISSING = "The desktop page interface is not available";
const tolvShell = typeof window !== "undefined" && window.__TOLV__ ? window.__TOLV__ : null;

function shellInvoke(command, args, options) {
  if (!tolvShell || typeof tolvShell.invoke !== "function") return Promise.reject(PAGE_INTERFACE_MISSING);
  try {
    return tolvShell.invoke(command, args, options);
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

// Subscribes to a back-end event; resolves to the function that ends the subscription.
function listen(event, handler) {
  if (!tolvShell || typeof tolvShell.listen !== "function") return Promise.reject(PAGE_INTERFACE_MISSING);
  try {
    return Promise.resolve(tolvShell.listen(event, handler));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

function shellOpen(url) {
  if (!tolvShell || typeof tolvShell.open !== "function") return Promise.reject(PAGE_INTERFACE_MISSING);
  try {
    return Promise.resolve(tolvShell.open(url));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

// The text of a rejection: back-end failures are plain strings, page failures Error objects.
function errorText(error) {
  if (error && typeof error === "object" && typeof error.message === "string") return error.message;
  return String(error);
}

// ---- Shared page state ----

const S = {
  repo: null,
  repoInitializationSequence: 0,
  branch: null,
  commits: [],
  branches: [],
  staged: [],
  unstaged: [],
  // The status lists' source: false until the active repository's first status answer; the
  // refusal's text while its status could not be read (the lists then hold nothing).
  statusLoaded: false,
  statusRefusal: null,
  expandedUntrackedDirs: new Map(),
  conflicts: [],
  selectedFile: null,
  // The commit whose changes the history panel shows; null while it shows the working directory.
  selectedCommit: null,
  // The graph row marked selected (its commit's id): the one last clicked or right-clicked. A
  // right-click selects its row for the menu and leaves the history panel as it is.
  graphSelectedHash: null,
  selectedConflictFile: null,
  conflictContents: null,
  canvas: null,
  ctx: null,
  team: [],
  pullRequests: [],
  issues: [],
  tags: [],
  worktrees: [],
  aiTyping: false,
  aiAvailable: false,
  commitLimit: 100,
  // The width the graph's lanes' column was dragged to (null: its default).
  graphLanesWidth: null,
  commitsExhausted: false,
  changesViewMode: "diff",
  diffDisplayMode: "unified",
  selectedChangesFile: null,
  currentCommitFiles: [],
  currentCommitDiffs: [],
};

// The diff of the selected working-tree file, for hunk and line operations.
let currentDiff = null;
let currentHunks = [];

// ---- Command calls ----

const REPOSITORY_BOUND_COMMANDS = new Set([
  "get_branches", "get_commit_graph", "get_reflog", "bisect_status", "get_rebase_todo",
  "get_upstream_rebase_point", "get_diff",
  "get_ref_diff", "get_working_diff", "get_conflict_contents", "get_git_config", "show_commit",
  "verify_commit_signature", "read_file_at_commit", "get_blame", "get_status",
  "has_pending_rebase_recovery", "get_untracked_files", "list_submodules", "submodule_add",
  "submodule_remove", "list_worktrees", "stash_list", "list_git_config", "list_remotes", "list_tags",
  "checkout_branch", "create_branch", "create_branch_at", "rename_branch", "set_branch_upstream",
  "delete_branch", "merge_branch", "bisect_start", "bisect_mark", "bisect_skip", "bisect_reset",
  "cherry_pick_commit", "revert_commit", "interactive_rebase", "checkout_commit", "stage_files",
  "ignore_untracked_path", "unstage_files", "discard_changes", "stage_hunk", "discard_hunk",
  "stage_lines", "discard_lines", "commit", "resolve_conflict_side", "abort_conflict_operation",
  "continue_conflict_operation", "create_worktree", "remove_worktree", "set_worktree_lock",
  "unset_git_config", "stash_push", "stash_pop", "stash_apply", "stash_drop", "stash_branch", "reset",
  "reset_to_parent", "submodule_update", "fetch", "pull", "push", "delete_remote_branch", "push_tags",
  "push_tag", "delete_remote_tag", "create_lightweight_tag", "create_annotated_tag", "delete_tag",
  "set_git_config", "add_remote", "remove_remote", "rename_remote", "set_remote_url",
  "set_remote_push_url", "get_pull_requests", "get_issues", "create_pull_request", "create_issue",
  "merge_pull_request", "get_repo_info", "get_team_metrics", "run_in_terminal",
  "open_external_terminal", "list_files", "read_file", "write_file", "search_files", "analyze_project",
]);

// Arguments as sent: repository-bound commands carry the repository the caller expects to act on.
function commandArgs(command, args, activeRepo) {
  const given = args == null ? {} : args;
  if (!REPOSITORY_BOUND_COMMANDS.has(command) || !activeRepo) return given;
  return { ...given, expectedRepo: given.expectedRepo ? given.expectedRepo : activeRepo };
}

function invoke(command, args = {}, options) {
  return shellInvoke(command, commandArgs(command, args, S.repo), options);
}

// ---- The latest request of each view ----
// Answers arrive in any order. A view numbers its loads: only the answer to its latest one, for
// the repository that was active when it was sent, may draw. A load that a repository switch
// cancelled failed for nobody: it is neither shown nor logged.

const ViewRequestNumbers = new Map();
const SWITCH_CANCELLATION = "Operation cancelled because the active repository changed";

// A ticket for load `number` of `view`: `repo` it is for, and `isLatest()`, true while no later
// load of the view has started and that repository is still the active one.
function viewRequestTicket(view, number) {
  const repo = S.repo;
  return { repo, isLatest: () => (ViewRequestNumbers.get(view) || 0) === number && S.repo === repo };
}

// A ticket for a new load of `view`.
function startViewRequest(view) {
  const number = (ViewRequestNumbers.get(view) || 0) + 1;
  ViewRequestNumbers.set(view, number);
  return viewRequestTicket(view, number);
}

// A ticket that follows the latest load of `view` without starting one (a later page of it):
// stale as soon as a new load of the view starts.
function joinViewRequest(view) {
  return viewRequestTicket(view, ViewRequestNumbers.get(view) || 0);
}

function isSwitchCancellation(error) {
  return errorText(error).includes(SWITCH_CANCELLATION);
}

// Whether a failed load is the user's to hear about: the latest of its view, and neither cancelled
// by a switch nor made while no repository was loaded.
function isReportableLoadFailure(ticket, error) {
  if (!ticket.isLatest() || isSwitchCancellation(error)) return false;
  return !errorText(error).includes("No repository loaded");
}

// ---- The failure notice ----
// A refused or failed action is told in one notice above the status bar, its whole text wrapped,
// until the user dismisses it or starts the next action (`progress`, or the next action's
// message). Where the window has the way to what the text asks for, the notice offers it.

// The ways the notice offers for a failure's text: [{ label, action }], `action` naming the page
// function that opens the place to mend it.
function failureRemedies(text) {
  const remedies = [];
  if (/identity unknown|tell me who you are/i.test(String(text))) {
    remedies.push({ label: "Set identity\u2026", action: "openIdentitySettings" });
  }
  return remedies;
}

function showFailureNotice(text) {
  const notice = document.getElementById("failure-notice");
  if (!notice) return;
  const message = typeof text === "string" ? text : String(text);
  set("failure-notice-text", message);
  const actions = document.getElementById("failure-notice-actions");
  if (actions) {
    actions.replaceChildren();
    for (const remedy of failureRemedies(message)) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "btn-sm failure-notice-remedy";
      button.textContent = remedy.label;
      button.addEventListener("click", () => {
        dismissFailureNotice();
        const open = globalThis[remedy.action];
        if (typeof open === "function") open();
      });
      actions.appendChild(button);
    }
  }
  notice.classList.remove("hidden");
}

function dismissFailureNotice() {
  const notice = document.getElementById("failure-notice");
  if (notice) notice.classList.add("hidden");
}

// Opens an https link in the system browser; resolves false (never rejects) when refused or failed.
async function openExternalUrl(value) {
  try {
    const url = new URL(String(value));
    if (url.protocol !== "https:") throw new Error("Only HTTPS links can be opened externally");
    if (url.username || url.password) throw new Error("External links cannot contain embedded credentials");
    await shellOpen(url.href);
    return true;
  } catch (error) {
    console.error("Rejected or failed to open external URL:", error);
    toast("Could not open link: " + errorText(error), true);
    return false;
  }
}

function confirmDiscardAction(message) {
  try {
    const settings = JSON.parse(localStorage.getItem("tolv-settings") || "{}");
    if (settings && settings.confirmDiscard === false) return true;
  } catch (error) {
    console.error("Could not read discard confirmation preference:", error);
  }
  return window.confirm(message);
}

// Empties everything the page holds for the active repository and redraws the regions empty.
function resetActiveRepositoryState() {
  S.branch = null;
  S.commits = [];
  S.branches = [];
  S.staged = [];
  S.unstaged = [];
  S.statusLoaded = false;
  S.statusRefusal = null;
  S.conflicts = [];
  S.team = [];
  S.pullRequests = [];
  S.issues = [];
  S.tags = [];
  S.submodules = [];
  S.worktrees = [];
  S.currentCommitFiles = [];
  S.currentCommitDiffs = [];
  S.selectedFile = null;
  S.selectedCommit = null;
  S.graphSelectedHash = null;
  S.selectedConflictFile = null;
  S.conflictContents = null;
  S.selectedChangesFile = null;
  S.commitLimit = 100;
  S.commitsExhausted = false;
  S.commitsVersion = (S.commitsVersion || 0) + 1;
  currentDiff = null;
  currentHunks = [];

  if (typeof resetRepositoryFileTree === "function") resetRepositoryFileTree();
  const search = document.getElementById("history-search");
  if (search) search.value = "";
  renderCommitSearchResults("");
  closeCommitDetails();
  const graph = graphWrap();
  if (graph) graph.scrollTo({ top: 0, left: 0, behavior: "instant" });

  renderBranches();
  renderGraph();
  renderFileLists();
  renderConflictList();
  renderChangesFileList();
  renderStashList([]);
  renderTags([]);
  renderSubmodules();
  renderWorktrees();
  renderTeam({});
  renderPullRequests([]);
  renderIssues([]);
  if (typeof showHeldCommitForm === "function") showHeldCommitForm();
}

// ---- Text and element helpers ----

function set(id, content) {
  const element = document.getElementById(id);
  if (!element) return;
  element.textContent = typeof content === "string" ? content : String(content);
}

function val(id) {
  const element = document.getElementById(id);
  if (!element || element.value == null) return "";
  return String(element.value).trim();
}

function esc(s) {
  return String(s == null ? "" : s)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;");
}

function escAttr(s) {
  return esc(s).replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

function statusLetter(t) {
  const type = String(t == null ? "" : t);
  if (type.includes("modified")) return "M";
  if (type.includes("added") || type === "untracked") return "A";
  if (type.includes("deleted")) return "D";
  if (type.includes("renamed")) return "R";
  if (type.includes("typechanged")) return "T";
  if (type === "conflict") return "C";
  return "U";
}

function statusClass(t) {
  return statusLetter(t);
}

// ---- Context menu ----

const CONTEXT_MENU_MARGIN = 8;

// Top-left corner of a menu opened at the pointer, kept the margin inside the window.
function contextMenuPosition(pointerX, pointerY, menuWidth, menuHeight, viewWidth, viewHeight) {
  const place = (pointer, size, view) =>
    Math.max(CONTEXT_MENU_MARGIN, Math.min(pointer, view - size - CONTEXT_MENU_MARGIN));
  return { left: place(pointerX, menuWidth, viewWidth), top: place(pointerY, menuHeight, viewHeight) };
}

function hideContextMenu() {
  const menu = document.getElementById("ctx-menu");
  if (menu) menu.classList.add("hidden");
}

function appendContextMenuItem(container, label, onSelect, options = {}) {
  const danger = Boolean(options && options.danger);
  const item = document.createElement("button");
  item.type = "button";
  item.className = danger ? "ctx-item danger" : "ctx-item";
  item.textContent = label;
  item.addEventListener("click", (event) => {
    event.stopPropagation();
    hideContextMenu();
    if (typeof onSelect === "function") onSelect(event);
  });
  container.appendChild(item);
  return item;
}

function appendContextMenuSeparator(container) {
  const separator = document.createElement("div");
  separator.className = "ctx-sep";
  separator.setAttribute("role", "separator");
  container.appendChild(separator);
  return separator;
}

function positionContextMenu(menu, event) {
  menu.classList.remove("hidden");
  // Layout size: the opening animation scales the menu, which the bounding box would include.
  const place = contextMenuPosition(event.clientX, event.clientY, menu.offsetWidth, menu.offsetHeight,
    window.innerWidth, window.innerHeight);
  menu.style.left = place.left + "px";
  menu.style.top = place.top + "px";
}

// ---- Icons ----

const Icons = { cache: new Map() };

async function inlineIcon(img) {
  const src = img.getAttribute("src");
  if (!src) {
    console.warn("[Icons] No src attribute found on img");
    return;
  }
  if (img.dataset.processed === "true") return;
  img.dataset.processed = "true";
  try {
    // One fetch per file, shared by the images that show it while it is under way.
    let pending = Icons.cache.get(src);
    if (pending === undefined) {
      pending = fetchIconText(src);
      Icons.cache.set(src, pending);
    }
    const text = await pending;
    if (text === null) {
      Icons.cache.delete(src);
      return;
    }
    const parsed = new DOMParser().parseFromString(text, "image/svg+xml");
    const svg = parsed.querySelector("svg");
    if (!svg) {
      console.warn("[Icons] No SVG element found in:", src);
      return;
    }
    for (const name of img.classList) svg.classList.add(name);
    const alt = img.getAttribute("alt");
    if (alt) svg.setAttribute("title", alt);
    if (img.parentNode) img.parentNode.replaceChild(document.importNode(svg, true), img);
  } catch (error) {
    console.error("[Icons] Failed to inline icon:", src, error);
  }
}

// The file's text, or null when it could not be fetched.
async function fetchIconText(src) {
  try {
    const response = await fetch(src);
    if (!response.ok) {
      console.error("[Icons] Failed to fetch:", src, response.status);
      return null;
    }
    return await response.text();
  } catch (error) {
    console.error("[Icons] Failed to inline icon:", src, error);
    return null;
  }
}

// Every icon of the container at once: the start-up waits for the slowest fetch, not their sum.
async function initInlineIcons(container = document) {
  const images = Array.from(container.querySelectorAll("img[data-inline]"));
  const icons = images.filter((img) => /\.svg$/i.test((img.getAttribute("src") || "").split(/[?#]/)[0]));
  await Promise.all(icons.map((img) => inlineIcon(img)));
}

// Provider marks for the graph canvas, on a 24 by 24 grid; only the laptop is a stroked outline.
const ProviderIcons = {
  github: {
    stroke: false,
    path: "M12 1.5a10.5 10.5 0 0 0-3.3 20.46c.52.1.72-.23.72-.5v-1.8c-2.93.64-3.55-1.25-3.55-1.25-.48-1.22-1.17-1.54-1.17-1.54-.95-.65.08-.64.08-.64 1.05.08 1.6 1.08 1.6 1.08.94 1.6 2.46 1.14 3.06.87.1-.68.37-1.14.66-1.4-2.34-.27-4.8-1.17-4.8-5.2 0-1.15.41-2.09 1.08-2.83-.1-.27-.47-1.34.1-2.8 0 0 .89-.28 2.9 1.08a10 10 0 0 1 5.27 0c2-1.36 2.89-1.08 2.89-1.08.58 1.46.21 2.53.1 2.8.68.74 1.08 1.68 1.08 2.83 0 4.04-2.46 4.93-4.8 5.19.38.33.71.97.71 1.96v2.9c0 .28.19.61.73.5A10.5 10.5 0 0 0 12 1.5Z",
  },
  gitlab: {
    stroke: false,
    path: "M12 21.6 16.2 8.7H7.8L12 21.6ZM2.1 8.7 1 12.1c-.1.3 0 .7.3.9L12 21.6 2.1 8.7Zm0 0h5.7L5.4 1.3a.4.4 0 0 0-.8 0L2.1 8.7Zm19.8 0 1.1 3.4c.1.3 0 .7-.3.9L12 21.6l9.9-12.9Zm0 0h-5.7l2.4-7.4a.4.4 0 0 1 .8 0l2.5 7.4Z",
  },
  bitbucket: {
    stroke: false,
    path: "M1.8 2.2a.7.7 0 0 0-.7.8l2.9 17.6c.1.5.5.8 1 .8h13.9c.3 0 .6-.2.7-.6L22.9 3a.7.7 0 0 0-.7-.8H1.8Zm12.3 12.7H9.9L8.8 9h6.4l-1.1 5.9Z",
  },
  local: {
    stroke: true,
    path: "M4 5h16v10H4ZM2 19h20M9 19l.5-2h5l.5 2",
  },
};

// ---- Avatars ----

const AvatarCache = new Map();
const AVATAR_SERVICE = "https://www.gravatar.com";

// MD5 (RFC 1321) of a text's UTF-8 bytes, as 32 lower-case hexadecimal digits.
function md5Hex(text) {
  const bytes = new TextEncoder().encode(String(text));
  const paddedLength = (((bytes.length + 8) >> 6) + 1) << 6;
  const block = new Uint8Array(paddedLength);
  block.set(bytes);
  block[bytes.length] = 0x80;
  const bitLength = bytes.length * 8;
  const view = new DataView(block.buffer);
  view.setUint32(paddedLength - 8, bitLength >>> 0, true);
  view.setUint32(paddedLength - 4, Math.floor(bitLength / 0x100000000), true);

  const shifts = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
  const constants = new Uint32Array(64);
  for (let i = 0; i < 64; i++) constants[i] = Math.floor(Math.abs(Math.sin(i + 1)) * 0x100000000);

  let a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
  for (let offset = 0; offset < paddedLength; offset += 64) {
    let a = a0, b = b0, c = c0, d = d0;
    for (let i = 0; i < 64; i++) {
      const round = i >> 4;
      let f, g;
      if (round === 0) { f = (b & c) | (~b & d); g = i; }
      else if (round === 1) { f = (d & b) | (~d & c); g = (5 * i + 1) & 15; }
      else if (round === 2) { f = b ^ c ^ d; g = (3 * i + 5) & 15; }
      else { f = c ^ (b | ~d); g = (7 * i) & 15; }
      const sum = (a + f + constants[i] + view.getUint32(offset + g * 4, true)) >>> 0;
      const shift = shifts[round * 4 + (i & 3)];
      a = d;
      d = c;
      c = b;
      b = (b + ((sum << shift) | (sum >>> (32 - shift)))) >>> 0;
    }
    a0 = (a0 + a) >>> 0; b0 = (b0 + b) >>> 0; c0 = (c0 + c) >>> 0; d0 = (d0 + d) >>> 0;
  }
  const out = new DataView(new ArrayBuffer(16));
  [a0, b0, c0, d0].forEach((word, i) => out.setUint32(i * 4, word, true));
  let hex = "";
  for (let i = 0; i < 16; i++) hex += out.getUint8(i).toString(16).padStart(2, "0");
  return hex;
}

function getAvatarUrl(email, name) {
  const norm = (value) => (value == null ? "" : String(value).trim().toLowerCase());
  const user = typeof Auth !== "undefined" && Auth ? Auth.user : null;
  const authorEmail = norm(email);
  const authorName = norm(name);
  if (user && user.avatar_url) {
    const userEmail = norm(user.email);
    if (authorEmail && userEmail && authorEmail === userEmail) return user.avatar_url;
    if (authorName && (authorName === norm(user.name) || authorName === norm(user.username))) return user.avatar_url;
  }
  if (authorEmail) return AVATAR_SERVICE + "/avatar/" + md5Hex(authorEmail) + "?d=identicon&s=64";
  return null;
}

// ---- Loading placeholders ----

function skelRowsHTML(n = 4) {
  const widths = ["w-80", "w-60", "w-80", "w-40"];
  let html = "";
  for (let i = 0; i < n; i++) html += '<div class="skeleton sk-row ' + widths[i % widths.length] + '"></div>';
  return html;
}

function renderGraphSkeleton() {
  const skeleton = document.getElementById("graph-skeleton");
  if (!skeleton || skeleton.children.length > 0) return;
  let html = "";
  for (let i = 0; i < 8; i++) {
    html += '<div class="sk-graph-row"><div class="skeleton sk-dot"></div><div class="skeleton sk-msg"></div></div>';
  }
  skeleton.innerHTML = html;
}

// A view that waits for its answer says so, in the look of the views' empty notes.
function loadingNoteHTML(text) {
  return '<div class="empty-sm view-loading">' + esc(text) + "</div>";
}

// A read the back end refused, shown where its view would be: the whole text, wrapped.
function viewRefusalHTML(text) {
  return '<div class="view-refusal" role="alert"><img src="./icons/status/alert.svg" data-inline alt="">' +
    "<span>" + esc(text) + "</span></div>";
}

// ---- Long lists drawn only where they are seen ----

const VIRTUAL_ROWS_OVERSCAN = 60;

// The rows [start, end) of a list of `count` rows, `rowHeight` pixels each, that show in a viewport
// `viewportHeight` high scrolled to `scrollTop`, widened by `overscan` rows on each side.
function visibleRowRange(count, rowHeight, scrollTop, viewportHeight, overscan) {
  if (!(count > 0) || !(rowHeight > 0)) return { start: 0, end: 0 };
  const top = Math.max(0, scrollTop || 0);
  const first = Math.min(count, Math.floor(top / rowHeight));
  const last = Math.min(count, Math.ceil((top + Math.max(0, viewportHeight || 0)) / rowHeight));
  return { start: Math.max(0, first - overscan), end: Math.min(count, Math.max(last, first + 1) + overscan) };
}

// The columns a line takes in a monospace font, tabs stopping every eight columns.
function textColumns(text) {
  let columns = 0;
  for (const ch of String(text)) columns = ch === "\t" ? columns + 8 - (columns % 8) : columns + 1;
  return columns;
}

// A scrolling view of `count` rows of equal height that keeps only the rows in view (and a margin)
// in the document: a file of thousands of lines stays a few hundred nodes. `rowHTML(index)` gives
// one row's markup; `minWidth` (a CSS length) keeps the horizontal scroll range of the widest row.
function virtualRowsView({ className, count, rowHeight, rowHTML, minWidth = "" }) {
  const view = document.createElement("div");
  view.className = className + " virtual-rows";
  const sizer = document.createElement("div");
  sizer.className = "virtual-rows-sizer";
  sizer.style.height = count * rowHeight + "px";
  if (minWidth) sizer.style.minWidth = minWidth;
  const rows = document.createElement("div");
  rows.className = "virtual-rows-window";
  sizer.appendChild(rows);
  view.appendChild(sizer);
  let drawn = { start: 0, end: 0 };
  let pending = false;
  const draw = () => {
    pending = false;
    // Rows for a whole screen's height, whatever the view's height now: resizing the window or a
    // panel then never uncovers undrawn rows, and no observer has to outlive the view.
    const height = Math.max(view.clientHeight, window.innerHeight || 0, (window.screen && window.screen.height) || 0);
    const needed = visibleRowRange(count, rowHeight, view.scrollTop, height, 0);
    if (drawn.end > drawn.start && needed.start >= drawn.start && needed.end <= drawn.end) return;
    drawn = visibleRowRange(count, rowHeight, view.scrollTop, height, VIRTUAL_ROWS_OVERSCAN);
    let html = "";
    for (let index = drawn.start; index < drawn.end; index++) html += rowHTML(index);
    rows.style.top = drawn.start * rowHeight + "px";
    rows.innerHTML = html;
  };
  const schedule = () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(draw);
  };
  view.addEventListener("scroll", schedule, { passive: true });
  draw();
  return view;
}

// ---- Long flows drawn in chunks near the scroll position ----

// Lists this long are drawn in chunks of `LAZY_CHUNK_ROWS`; shorter ones are drawn whole.
const LAZY_ROWS_MIN = 1000;
const LAZY_CHUNK_ROWS = 100;
// Each chunk element's rows, as markup or a function answering nodes; entries go with their elements.
const LazyChunkMarkup = new WeakMap();
const LazyScrollers = new WeakSet();

// Splits rows ({ html, height }) into chunks of `LAZY_CHUNK_ROWS`: the markup of each and the
// height it takes before it is drawn.
function lazyChunkPlan(rows, chunkRows = LAZY_CHUNK_ROWS) {
  const chunks = [];
  for (let start = 0; start < rows.length; start += chunkRows) {
    let html = "";
    let height = 0;
    for (const row of rows.slice(start, start + chunkRows)) {
      html += row.html;
      height += row.height;
    }
    chunks.push({ html, height });
  }
  return chunks;
}

// Appends `rows` to `parent` as chunks of class `className` that hold their rows only while near
// the view (see `drawLazyChunks`). `minWidth` (a CSS length) keeps the horizontal scroll range of
// the widest row while it is not drawn. Call `watchLazyChunks` once the parent is in the document.
function appendLazyRows(parent, rows, className, minWidth = "") {
  for (const { html, height } of lazyChunkPlan(rows)) appendLazyChunk(parent, className, height, html, minWidth);
}

// One chunk, `height` pixels high until drawn; `content` is its markup or a function answering
// its nodes (rows that carry their own listeners).
function appendLazyChunk(parent, className, height, content, minWidth = "") {
  const chunk = document.createElement("div");
  chunk.className = className + " lazy-chunk";
  chunk.style.height = height + "px";
  if (minWidth) chunk.style.minWidth = minWidth;
  LazyChunkMarkup.set(chunk, content);
  parent.appendChild(chunk);
}

function fillLazyChunk(chunk) {
  const content = LazyChunkMarkup.get(chunk);
  if (typeof content === "function") chunk.replaceChildren(...content());
  else chunk.innerHTML = content || "";
  chunk.style.height = "";
  chunk.classList.add("drawn");
}

function scrollingAncestor(element) {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

// Fills the chunks within a screen's height of the view and empties the others, keeping each
// emptied chunk at the height it had drawn, so nothing below it moves.
function drawLazyChunks(scroller) {
  const chunks = scroller.querySelectorAll(".lazy-chunk");
  if (chunks.length === 0) return;
  const view = scroller.getBoundingClientRect();
  const margin = Math.max(window.innerHeight || 0, (window.screen && window.screen.height) || 0);
  for (const chunk of chunks) {
    const rect = chunk.getBoundingClientRect();
    const near = rect.bottom >= view.top - margin && rect.top <= view.bottom + margin;
    const drawn = chunk.classList.contains("drawn");
    if (near && !drawn) {
      fillLazyChunk(chunk);
    } else if (!near && drawn) {
      chunk.style.height = rect.height + "px";
      chunk.replaceChildren();
      chunk.classList.remove("drawn");
    }
  }
}

// Draws the chunks under `element` that are near the view now and as its scroller scrolls. The
// scroller's one listener finds the chunks in the document each time, so it holds none.
function watchLazyChunks(element) {
  if (!element.querySelector(".lazy-chunk")) return;
  const scroller = scrollingAncestor(element);
  if (!scroller) {
    for (const chunk of element.querySelectorAll(".lazy-chunk")) fillLazyChunk(chunk);
    return;
  }
  if (!LazyScrollers.has(scroller)) {
    LazyScrollers.add(scroller);
    let pending = false;
    scroller.addEventListener("scroll", () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => {
        pending = false;
        drawLazyChunks(scroller);
      });
    }, { passive: true });
  }
  drawLazyChunks(scroller);
}

// ---- A key lays out its own field alone ----
// The window draws without GPU compositing: each frame repaints in software the bounds of what
// changed. A text field sized by its content or by a flex container is no layout boundary for
// WebKit, so each key laid out the page up to its root and repainted the scroll areas of every
// panel (the whole window, about 100 ms a key; keys then queued behind each other and a click
// overtook them). While a field has the focus it keeps its drawn size under size and layout
// containment, which makes it a boundary: a key lays out and repaints that field only.
const TYPING_FIELD = "textarea, input:not([type]), input[type=text], input[type=search], input[type=email], " +
  "input[type=url], input[type=password], input[type=number], [contenteditable=\"\"], [contenteditable=true]";
const HeldFields = new WeakMap();

// Measures the field again when the box around it changes size (the window, a dragged panel edge):
// the first report of a box gives the size to compare with. A box whose field was taken out of the
// page with the focus in it (no focusout then) is let go at its next report.
const heldFieldParents = typeof ResizeObserver === "function"
  ? new ResizeObserver((entries) => {
    for (const entry of entries) {
      const field = document.activeElement;
      const record = HeldFields.get(field);
      if (!record || record.parent !== entry.target) {
        heldFieldParents.unobserve(entry.target);
        continue;
      }
      const size = entry.contentRect.width + "x" + entry.contentRect.height;
      if (record.parentSize === null) record.parentSize = size;
      if (size === record.parentSize) continue;
      releaseTypingField(field);
      requestAnimationFrame(() => { if (document.activeElement === field) holdTypingField(field); });
    }
  })
  : null;

function holdTypingField(field) {
  if (!(field instanceof HTMLElement) || HeldFields.has(field) || !field.matches(TYPING_FIELD)) return;
  const box = field.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return;
  const style = getComputedStyle(field);
  const borderBox = style.boxSizing === "border-box";
  const edges = (a, b) => parseFloat(style[a]) + parseFloat(style[b]);
  const width = borderBox ? box.width : box.width - edges("paddingLeft", "paddingRight") - edges("borderLeftWidth", "borderRightWidth");
  const height = borderBox ? box.height : box.height - edges("paddingTop", "paddingBottom") - edges("borderTopWidth", "borderBottomWidth");
  const held = { width: width + "px", height: height + "px" };
  const parent = field.parentElement;
  HeldFields.set(field, {
    held,
    before: { width: field.style.width, height: field.style.height, contain: field.style.contain },
    parent,
    parentSize: null,
  });
  field.style.width = held.width;
  field.style.height = held.height;
  field.style.contain = "size layout";
  if (parent && heldFieldParents) heldFieldParents.observe(parent);
}

// Gives the field back its own sizing; a size the user dragged it to meanwhile stays.
function releaseTypingField(field) {
  const record = HeldFields.get(field);
  if (!record) return;
  HeldFields.delete(field);
  if (record.parent && heldFieldParents) heldFieldParents.unobserve(record.parent);
  for (const side of ["width", "height"]) {
    if (field.style[side] === record.held[side]) field.style[side] = record.before[side];
  }
  field.style.contain = record.before.contain;
}

// A field left by a mouse press keeps its box until the click is done: its own sizing back lays
// out the whole page, which the click's hit test would wait for before its action (a commit's
// request) runs. It is given back right after the click instead.
const fieldsLeftDuringPress = new Set();
let mouseButtonPressed = false;

function releaseFieldsLeftDuringPress() {
  const left = [...fieldsLeftDuringPress];
  fieldsLeftDuringPress.clear();
  for (const field of left) if (document.activeElement !== field) releaseTypingField(field);
}

if (typeof document !== "undefined") {
  document.addEventListener("mousedown", () => { mouseButtonPressed = true; }, true);
  document.addEventListener("mouseup", () => {
    mouseButtonPressed = false;
    if (fieldsLeftDuringPress.size > 0) setTimeout(releaseFieldsLeftDuringPress, 0);
  }, true);
  document.addEventListener("focusin", (event) => {
    fieldsLeftDuringPress.delete(event.target);
    holdTypingField(event.target);
  });
  document.addEventListener("focusout", (event) => {
    if (mouseButtonPressed && HeldFields.has(event.target)) fieldsLeftDuringPress.add(event.target);
    else releaseTypingField(event.target);
  });
}
