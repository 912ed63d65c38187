// Working-tree status and staging lists; the pending-rebase notice.
"use strict";

// ---- Status lists ----

// Keyed by untrackedDirectoryKey: the page offsets requested for an expanded untracked folder,
// and the next offset while its last page reported more.
const untrackedDirectoryPageOffsets = new Map();
const untrackedDirectoryNextOffsets = new Map();
let untrackedDirectoriesWithMore = [];
// The repository that list belongs to, so a switch never draws another repository's buttons.
let untrackedDirectoriesWithMoreRepo = null;

function untrackedDirectoryKey(repo, directory) {
  return repo + "\0" + directory;
}

function expandedDirectoriesOf(repo, create = false) {
  let expanded = S.expandedUntrackedDirs.get(repo);
  if (!expanded && create) {
    expanded = new Set();
    S.expandedUntrackedDirs.set(repo, expanded);
  }
  return expanded;
}

function statusRowFromEntry(entry) {
  if (Array.isArray(entry)) return { path: entry[0], type: entry[1], kind: entry[2] };
  return { path: entry.path, type: entry.type, kind: entry.kind };
}

function trimTrailingSlashes(path) {
  return String(path).replace(/[\\/]+$/, "");
}

// Rows sorted into the three lists; a path changed in the index and the worktree is in both.
function splitStatusRows(rows) {
  const lists = { staged: [], unstaged: [], conflicts: [] };
  for (const row of rows) {
    if (row.type === "conflict") lists.conflicts.push(row);
    else if (String(row.type).startsWith("index_")) lists.staged.push(row);
    else lists.unstaged.push(row);
  }
  return lists;
}

// The status bar's M, A and D counts over staged and unstaged rows.
function statusCounts(rows) {
  const counts = { M: 0, A: 0, D: 0 };
  for (const row of rows) {
    const type = String(row.type);
    if (type === "conflict") continue;
    if (type.includes("modified") || type.includes("renamed") || type.includes("typechanged")) counts.M += 1;
    else if (type.includes("added") || type === "untracked") counts.A += 1;
    else if (type.includes("deleted")) counts.D += 1;
  }
  return counts;
}

// Groups rows by folder ("." for the top level), folders in plain string order.
function groupFilesByDirectory(rows) {
  const groups = new Map();
  for (const row of rows) {
    let path = String(row.path);
    if (row.type === "untracked" && path.endsWith("/")) path = path.slice(0, -1);
    const slash = path.lastIndexOf("/");
    const directory = slash > 0 ? path.slice(0, slash) : ".";
    const filename = slash > 0 ? path.slice(slash + 1) : path;
    if (!groups.has(directory)) groups.set(directory, []);
    groups.get(directory).push({ ...row, filename });
  }
  return [...groups.keys()]
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((directory) => ({ directory, rows: groups.get(directory) }));
}

// Fetches the pages of every expanded untracked folder; answers the visible rows, or null when
// the load went stale meanwhile.
async function withExpandedUntrackedRows(repo, statusRows, isStale) {
  const expanded = expandedDirectoriesOf(repo);
  if (!expanded || expanded.size === 0) {
    untrackedDirectoriesWithMore = [];
    untrackedDirectoriesWithMoreRepo = repo;
    return statusRows;
  }
  const directories = [...expanded];
  const results = await Promise.all(
    directories.map(async (directory) => {
      const key = untrackedDirectoryKey(repo, directory);
      const offsets = untrackedDirectoryPageOffsets.get(key) || [0];
      try {
        const pages = await Promise.all(
          offsets.map((offset) => invoke("get_untracked_files", { directory, offset, expectedRepo: repo })),
        );
        return { directory, key, offsets, pages };
      } catch (error) {
        return { directory, key, offsets, error };
      }
    }),
  );
  if (isStale()) return null;

  const loaded = [];
  for (const result of results) {
    if (!result.error) {
      loaded.push(result);
      continue;
    }
    if (result.offsets.length > 1) untrackedDirectoryPageOffsets.set(result.key, result.offsets.slice(0, -1));
    expanded.delete(result.directory);
    console.error("Could not expand untracked directory " + result.directory + ":", result.error);
  }
  untrackedDirectoriesWithMore = [];
  untrackedDirectoriesWithMoreRepo = repo;
  for (const { directory, key, pages } of loaded) {
    const last = pages[pages.length - 1];
    if (last && last.has_more) {
      untrackedDirectoriesWithMore.push(directory);
      untrackedDirectoryNextOffsets.set(key, last.next_offset);
    } else {
      untrackedDirectoryNextOffsets.delete(key);
    }
  }
  const replaced = new Set(loaded.map(({ directory }) => directory + "/"));
  const rows = statusRows.filter((row) => !(row.type === "untracked" && replaced.has(row.path)));
  for (const { pages } of loaded) {
    for (const page of pages) {
      for (const entry of page.entries || []) rows.push(statusRowFromEntry(entry));
    }
  }
  return rows;
}

// The status load started last; callers that read the lists wait for it (statusLoadsSettled).
let newestStatusLoad = Promise.resolve();

function loadStatus() {
  const load = loadStatusLists();
  newestStatusLoad = load;
  return load;
}

// Resolves once the newest status load has ended, also one started while waiting: only the newest
// load draws, so the lists hold its answer then.
async function statusLoadsSettled() {
  let load;
  do {
    load = newestStatusLoad;
    await load;
  } while (load !== newestStatusLoad);
}

async function loadStatusLists() {
  const ticket = startViewRequest("status");
  const repo = ticket.repo;
  if (!repo) return;
  const isStale = () => !ticket.isLatest();
  try {
    const entries = await invoke("get_status", { expectedRepo: repo });
    if (isStale()) return;
    // The record is read under the repository's write lock, so a writer at work (a commit whose
    // hook runs) holds this answer: the lists are drawn without waiting for it.
    const recovery = rebaseRecoveryPending(ticket, repo);
    const rows = await withExpandedUntrackedRows(repo, (entries || []).map(statusRowFromEntry), isStale);
    if (rows === null || isStale()) return;

    showStatusAnswer(splitStatusRows(rows), null);

    const recoveryPending = await recovery;
    if (isStale()) return;
    renderRebaseRecoveryNotice(recoveryPending && S.conflicts.length === 0);
  } catch (error) {
    if (!isReportableLoadFailure(ticket, error)) return;
    console.error("Failed to load status:", error);
    showStatusAnswer({ staged: [], unstaged: [], conflicts: [] }, errorText(error));
  }
}

// Draws one status answer everywhere it shows: the lists, their counts, the status bar's counts,
// the Commit button and the views that follow the lists. A refused read (`refusal`, its text)
// shows the refusal where the lists would be, and no counts.
function showStatusAnswer(lists, refusal) {
  S.staged = lists.staged;
  S.unstaged = lists.unstaged;
  S.conflicts = lists.conflicts;
  S.statusLoaded = true;
  S.statusRefusal = refusal;
  const conflictsSection = document.getElementById("conflicts-section");
  if (conflictsSection) conflictsSection.classList.toggle("hidden", S.conflicts.length === 0);
  set("conflicts-count", S.conflicts.length);
  renderConflictList();
  renderFileLists();
  updateCommitBtn();
  refreshSelectedFile();
  refreshWorkingDirectoryView();
  renderGraph();
}

// Whether a replay's recovery record waits; never rejects.
async function rebaseRecoveryPending(ticket, repo) {
  try {
    return (await invoke("has_pending_rebase_recovery", { expectedRepo: repo })) === true;
  } catch (error) {
    if (isReportableLoadFailure(ticket, error)) console.warn("Could not check for interrupted rebase recovery:", error);
    // An unreadable record still waits: the notice's Abort leads to the quit that removes it.
    return errorText(error).includes(QUIT_AND_KEEP);
  }
}

// A replay waits for recovery while its record exists and no conflicted path is left.
function renderRebaseRecoveryNotice(isPending) {
  const notice = document.getElementById("rebase-recovery-notice");
  if (notice) notice.classList.toggle("hidden", isPending !== true);
}

function refreshSelectedFile() {
  const selected = S.selectedFile;
  if (!selected) return;
  const isStaged = S.staged.some((row) => row.path === selected.path);
  const isUnstaged = S.unstaged.some((row) => row.path === selected.path);
  if (!isStaged && !isUnstaged) {
    S.selectedFile = null;
    renderDiff(null);
    highlightSelectedFile();
    return;
  }
  const stillThere = selected.section === "staged" ? isStaged : isUnstaged;
  if (!stillThere) S.selectedFile = { ...selected, section: isStaged ? "staged" : "unstaged" };
  highlightSelectedFile();
}

function highlightSelectedFile() {
  const selected = S.selectedFile;
  for (const section of ["unstaged", "staged"]) {
    const list = document.getElementById(section + "-list");
    if (!list) continue;
    for (const item of list.querySelectorAll(".file-item")) {
      const isSelected = Boolean(selected) && selected.section === section && item.dataset.path === selected.path;
      item.classList.toggle("selected", isSelected);
    }
  }
}

// ---- Drawing ----

const FILE_LIST_EMPTY = {
  unstaged: { icon: "./icons/actions/edit.svg", text: "No unstaged changes" },
  staged: { icon: "./icons/status/check.svg", text: "No staged changes" },
};

// What the status lists show now: "lists" (also with no repository open: empty lists),
// "loading" until the repository's first answer, or "refused".
function statusListsState() {
  if (!S.repo) return "lists";
  if (S.statusRefusal !== null && S.statusRefusal !== undefined) return "refused";
  return S.statusLoaded ? "lists" : "loading";
}

function renderFileLists() {
  const state = statusListsState();
  const withMore = S.repo && S.repo === untrackedDirectoriesWithMoreRepo ? untrackedDirectoriesWithMore : [];
  if (state === "lists") {
    renderFileList("unstaged-list", S.unstaged, "unstaged", withMore);
    renderFileList("staged-list", S.staged, "staged", []);
  } else {
    const unstaged = document.getElementById("unstaged-list");
    if (unstaged && listChanged(unstaged, [S.repo, state, S.statusRefusal])) {
      unstaged.innerHTML = state === "refused" ? viewRefusalHTML(S.statusRefusal) : loadingNoteHTML("Loading changes\u2026");
      initInlineIcons(unstaged);
    }
    const staged = document.getElementById("staged-list");
    if (staged && listChanged(staged, [S.repo, state])) staged.innerHTML = "";
  }
  renderStatusCounts(state === "lists");
  highlightSelectedFile();
}

// The lists' counts and the status bar's, from the lists drawn; none while there are no lists.
function renderStatusCounts(shown) {
  const counts = statusCounts(S.staged.concat(S.unstaged));
  const put = (id, text) => {
    set(id, shown ? text : "");
    const element = document.getElementById(id);
    if (element) element.classList.toggle("hidden", !shown);
  };
  put("unstaged-count", String(S.unstaged.length));
  put("staged-count", String(S.staged.length));
  put("sb-modified", "M:" + counts.M);
  put("sb-added", "A:" + counts.A);
  put("sb-deleted", "D:" + counts.D);
}

// What each list was last drawn from. A refresh that finds the same inputs keeps the rows: a
// click begun on one still lands, and a collapsed folder stays collapsed.
const drawnLists = new WeakMap();

// Whether `list` must be drawn again for `inputs`; records them when it must.
function listChanged(list, inputs) {
  const drawn = JSON.stringify(inputs);
  if (drawnLists.get(list) === drawn) return false;
  drawnLists.set(list, drawn);
  return true;
}

function renderFileList(listId, rows, section, directoriesWithMore) {
  const list = document.getElementById(listId);
  if (!list) return;
  const expanded = expandedDirectoriesOf(S.repo);
  if (!listChanged(list, [S.repo, rows || [], expanded ? [...expanded] : [], directoriesWithMore])) return;
  list.innerHTML = "";
  if (!rows || rows.length === 0) {
    const empty = FILE_LIST_EMPTY[section];
    list.innerHTML =
      '<div class="empty-sm"><img src="' + escAttr(empty.icon) + '" data-inline alt=""><span>' +
      esc(empty.text) + "</span></div>";
  } else {
    for (const group of groupFilesByDirectory(rows)) list.appendChild(createDirectoryGroup(group, section));
  }
  for (const directory of directoriesWithMore) list.appendChild(createLoadMoreButton(S.repo, directory));
  initInlineIcons(list);
}

function createLoadMoreButton(repo, directory) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "btn-load-more load-more-untracked";
  button.textContent = "Load more files in " + directory;
  button.addEventListener("click", () => loadMoreUntrackedFiles(button, repo, directory));
  return button;
}

async function loadMoreUntrackedFiles(button, repo, directory) {
  if (!S.repo || S.repo !== repo) return;
  const expanded = expandedDirectoriesOf(repo);
  if (!expanded || !expanded.has(directory)) return;
  const key = untrackedDirectoryKey(repo, directory);
  const next = untrackedDirectoryNextOffsets.get(key);
  const previous = untrackedDirectoryPageOffsets.get(key) || [0];
  if (!Number.isSafeInteger(next) || previous.includes(next)) return;
  button.disabled = true;
  untrackedDirectoryPageOffsets.set(key, previous.concat([next]));
  await loadStatus();
  if (button.isConnected) {
    untrackedDirectoryPageOffsets.set(key, previous);
    button.disabled = false;
  }
}

function createDirectoryGroup(group, section) {
  const drawnRepo = S.repo;
  const element = document.createElement("div");
  element.className = "file-group";
  const header = document.createElement("div");
  header.className = "file-group-hdr";
  header.innerHTML =
    '<img src="./icons/actions/folder.svg" data-inline alt="">' +
    '<span class="group-name">' + esc(group.directory === "." ? "Root" : group.directory) + "</span>" +
    '<span class="group-count">' + group.rows.length + "</span>" +
    '<img class="group-chevron" src="./icons/actions/chevron-down.svg" data-inline alt="">';
  const action = document.createElement("button");
  action.type = "button";
  action.className = "btn-sm group-action";
  action.textContent = section === "staged" ? "Unstage All" : "Stage All";
  action.addEventListener("click", (event) => {
    event.stopPropagation();
    if (S.repo !== drawnRepo) return;
    toggleFilesInGroup(group.rows, section === "staged");
  });
  header.appendChild(action);
  header.addEventListener("click", () => element.classList.toggle("collapsed"));
  element.appendChild(header);
  for (const row of group.rows) element.appendChild(createFileEl(row, section));
  return element;
}

function isExpandedUntrackedDirectory(repo, row) {
  const expanded = expandedDirectoriesOf(repo);
  return Boolean(expanded) && expanded.has(trimTrailingSlashes(row.path));
}

function createFileEl(row, section) {
  const drawnRepo = S.repo;
  const unsupported = row.kind === "unsupported_path";
  const isDirectory = String(row.path).endsWith("/");
  const isUntrackedDirectory = isDirectory && row.type === "untracked";
  const expanded = isUntrackedDirectory && isExpandedUntrackedDirectory(drawnRepo, row);
  const stage = section !== "staged";

  const item = document.createElement("div");
  item.className = "file-item";
  item.dataset.path = row.path;
  const letter = statusLetter(row.type);
  let html = '<span class="file-status-badge ' + escAttr(statusClass(row.type)) + '">' + esc(letter) + "</span>";
  if (isDirectory) html += '<img src="./icons/actions/folder.svg" data-inline alt="">';
  if (isUntrackedDirectory) html += '<span class="dir-toggle">' + (expanded ? "▾" : "▸") + "</span>";
  html += '<span class="file-name">' + esc(row.filename || row.path) + "</span>";
  if (row.kind === "submodule") html += '<span class="file-kind-badge file-tag">SUBMODULE</span>';
  if (unsupported) {
    html += '<span class="file-kind-badge file-tag warn" title="Use a terminal to operate on this path">UNSUPPORTED PATH</span>';
  }
  item.innerHTML = html;

  const button = document.createElement("button");
  button.type = "button";
  button.className = stage ? "btn-sm file-action" : "btn-sm danger file-action";
  button.textContent = stage ? "Stage" : "Unstage";
  if (unsupported) {
    button.disabled = true;
    button.title = "Use a terminal to operate on this path";
  }
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    if (unsupported || S.repo !== drawnRepo) return;
    toggleFile(row.path, stage);
  });
  item.appendChild(button);

  if (unsupported) {
    item.classList.add("file-item-unsupported");
    item.title = "This filename is not valid UTF-8 and cannot be changed by the UI. Use a terminal.";
    return item;
  }
  if (isDirectory) {
    item.classList.add("file-item-directory");
    item.title = expanded ? "Click to collapse untracked files" : "Click to expand untracked files";
  }
  item.addEventListener("click", () => {
    if (S.repo !== drawnRepo) return;
    if (isUntrackedDirectory) toggleUntrackedDirectory(row.path);
    else if (isDirectory) toggleFile(row.path, stage);
    else selectFile(row, section);
  });
  if (stage && row.type === "untracked" && row.kind !== "submodule") {
    item.addEventListener("contextmenu", (event) => showIgnoreMenu(event, row.path, drawnRepo));
  }
  return item;
}

function showIgnoreMenu(event, path, drawnRepo) {
  const menu = document.getElementById("ctx-menu");
  const items = document.getElementById("ctx-items");
  if (!menu || !items) return;
  event.preventDefault();
  items.innerHTML = "";
  appendContextMenuItem(items, "Add to .gitignore", () => {
    if (S.repo === drawnRepo) ignoreUntrackedPath(path, path.endsWith("/"));
  });
  positionContextMenu(menu, event);
}

function selectFile(row, section) {
  S.selectedFile = { path: row.path, section };
  highlightSelectedFile();
  const slash = row.path.lastIndexOf("/");
  showFileDiffInMain({ path: row.path, filename: row.path.slice(slash + 1), status: section });
}

function renderConflictList() {
  const list = document.getElementById("conflicts-list");
  if (!list) return;
  if (!listChanged(list, [S.repo, (S.conflicts || []).map((row) => [row.path, row.kind])])) return;
  list.innerHTML = "";
  if (!S.conflicts || S.conflicts.length === 0) {
    list.innerHTML = '<div class="empty-sm">No conflicts</div>';
    return;
  }
  const drawnRepo = S.repo;
  for (const row of S.conflicts) {
    const item = document.createElement("div");
    item.className = "file-item conflict-item";
    item.dataset.path = row.path;
    let html = '<span class="file-status-badge C">C</span><span class="file-name">' + esc(row.path) + "</span>";
    if (row.kind === "unsupported_path") {
      html += '<span class="file-kind-badge file-tag warn" title="This filename is not valid UTF-8; resolve it in a terminal">UNSUPPORTED PATH</span>';
      item.title = "This filename is not valid UTF-8 and cannot be opened by the UI. Resolve it in a terminal.";
      item.classList.add("file-item-unsupported");
      item.innerHTML = html;
    } else {
      item.innerHTML = html;
      item.addEventListener("click", async () => {
        if (S.repo !== drawnRepo) return;
        await showConflictView(row);
        if (S.repo === drawnRepo) renderConflictBase();
      });
    }
    list.appendChild(item);
  }
}

// ---- Actions ----

function lastPathPart(path) {
  const trimmed = String(path);
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

async function toggleFile(path, stage) {
  const repo = S.repo;
  if (!repo) return;
  try {
    await invoke(stage ? "stage_files" : "unstage_files", { paths: [path], expectedRepo: repo });
    if (S.repo !== repo) return;
    toast((stage ? "Staged: " : "Unstaged: ") + lastPathPart(path));
    await loadStatus();
  } catch (error) {
    if (S.repo === repo) toast("Failed: " + errorText(error), true);
  }
}

function skippedNote(skipped) {
  return skipped > 0 ? "; skipped " + skipped + " unsupported path(s)" : "";
}

// The paths of `rows` the page can operate on, and how many rows it leaves to a terminal.
function operablePaths(rows) {
  const paths = rows.filter((row) => row.kind !== "unsupported_path").map((row) => row.path);
  return { paths, skipped: rows.length - paths.length };
}

async function toggleFilesInGroup(rows, staged) {
  const repo = S.repo;
  if (!repo) return;
  const { paths, skipped } = operablePaths(rows);
  if (paths.length === 0) {
    toast("These filenames cannot be operated on in the UI; use a terminal instead.", true);
    return;
  }
  try {
    await invoke(staged ? "unstage_files" : "stage_files", { paths, expectedRepo: repo });
    if (S.repo !== repo) return;
    toast((staged ? "Unstaged " : "Staged ") + paths.length + " file(s)" + skippedNote(skipped), skipped > 0);
    await loadStatus();
  } catch (error) {
    if (S.repo === repo) toast("Failed: " + errorText(error), true);
  }
}

async function stageAll() {
  await stageOrUnstageAll(true);
}

async function unstageAll() {
  await stageOrUnstageAll(false);
}

async function stageOrUnstageAll(stage) {
  const repo = S.repo;
  if (!repo) return;
  const { paths, skipped } = operablePaths(stage ? S.unstaged : S.staged);
  if (paths.length === 0) {
    if (skipped > 0) {
      toast(stage
        ? "No stageable files; unsupported filenames must be handled in a terminal"
        : "No unstageable files; unsupported filenames must be handled in a terminal", true);
    } else {
      toast(stage ? "No unstaged changes" : "No staged changes");
    }
    return;
  }
  try {
    await invoke(stage ? "stage_files" : "unstage_files", { paths, expectedRepo: repo });
    if (S.repo !== repo) return;
    await loadStatus();
    if (S.repo !== repo) return;
    toast((stage ? "Staged " : "Unstaged ") + paths.length + " file(s)" + skippedNote(skipped), skipped > 0);
  } catch (error) {
    if (S.repo === repo) toast((stage ? "Stage failed: " : "Unstage failed: ") + errorText(error), true);
  }
}

async function ignoreUntrackedPath(path, isDirectory) {
  const repo = S.repo;
  if (!repo) return;
  try {
    await invoke("ignore_untracked_path", { path, isDirectory: Boolean(isDirectory), expectedRepo: repo });
    if (S.repo !== repo) return;
    await loadStatus();
    if (S.repo !== repo) return;
    toast("Added " + path + " to .gitignore");
  } catch (error) {
    if (S.repo === repo) toast("Could not update .gitignore: " + errorText(error), true);
  }
}

// Every file of an untracked folder that may be discarded; null when the repository changed.
async function untrackedFilesToDiscard(repo, directory, counts) {
  const files = [];
  let offset = 0;
  for (;;) {
    const page = await invoke("get_untracked_files", { directory, offset, expectedRepo: repo });
    if (S.repo !== repo) return null;
    const entries = (page.entries || []).map(statusRowFromEntry);
    for (const entry of entries) {
      if (entry.kind === "unsupported_path" || entry.kind === "submodule" || entry.path.endsWith("/")) counts.skipped += 1;
      else files.push(entry.path);
    }
    if (!page.has_more) return files;
    if (entries.length === 0) throw new Error("Git returned an empty page with more untracked files");
    offset += entries.length;
  }
}

async function discardAll() {
  const repo = S.repo;
  if (!repo) return;
  const rows = S.unstaged.filter((row) => row.kind !== "unsupported_path");
  const counts = { skipped: S.unstaged.length - rows.length };
  const collected = [];
  for (const row of rows) {
    if (row.type === "untracked" && row.kind === "submodule") {
      counts.skipped += 1;
    } else if (row.type === "untracked" && row.path.endsWith("/")) {
      const directory = trimTrailingSlashes(row.path);
      let files;
      try {
        files = await untrackedFilesToDiscard(repo, directory, counts);
      } catch (error) {
        if (S.repo !== repo) return;
        toast("Could not enumerate untracked folder " + directory + ": " + errorText(error), true);
        return;
      }
      if (files === null) return;
      collected.push(...files);
    } else {
      collected.push(row.path);
    }
  }
  const paths = [...new Set(collected)];
  const skipped = counts.skipped;
  if (paths.length === 0) {
    if (skipped > 0) {
      toast("No safely discardable files; unsupported paths and nested repositories must be handled separately", true);
    } else {
      toast("No unstaged changes");
    }
    return;
  }
  let message = "Discard changes in " + paths.length + " file(s)?";
  if (skipped > 0) {
    message += " " + skipped + " unsupported path(s) or untracked nested repositories will be left untouched.";
  }
  const confirmed = await confirmDiscardAction(message);
  if (!confirmed || S.repo !== repo) return;
  try {
    await invoke("discard_changes", { paths, expectedRepo: repo });
    if (S.repo !== repo) return;
    await loadStatus();
    if (S.repo !== repo) return;
    const left = skipped > 0 ? "; left " + skipped + " unsupported path(s) or untracked nested repositories untouched" : "";
    toast("Discarded changes in " + paths.length + " file(s)" + left, skipped > 0);
  } catch (error) {
    if (S.repo !== repo) return;
    toast("Discard failed: " + errorText(error), true);
    await loadStatus();
    if (S.repo === repo) refreshCurrentDiffView();
  }
}

function toggleUntrackedDirectory(path) {
  const repo = S.repo;
  if (!repo) return Promise.resolve();
  const directory = trimTrailingSlashes(path);
  const expanded = expandedDirectoriesOf(repo, true);
  if (expanded.has(directory)) {
    expanded.delete(directory);
    const key = untrackedDirectoryKey(repo, directory);
    untrackedDirectoryPageOffsets.delete(key);
    untrackedDirectoryNextOffsets.delete(key);
  } else {
    expanded.add(directory);
  }
  return loadStatus();
}
