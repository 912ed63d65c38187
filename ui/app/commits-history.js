// History, commit details, diff and blame; bisect, rebase editor, cherry-pick and revert.

// ---- Commit graph loading and node avatars ----

let graphLoadedRepo = null;
let moreCommitsLoad = null;
// The first-page load in flight ({ repo, promise, next }); a load asked for while it runs for the
// same repository waits for it, and all such asks share one load (`next`) run after it.
let commitLoadInFlight = null;

function setGraphSkeletonShown(shown) {
  const skeleton = document.getElementById("graph-skeleton");
  if (!skeleton) return;
  if (shown) renderGraphSkeleton();
  skeleton.classList.toggle("hidden", !shown);
}

function replaceCommits(commits) {
  S.commits = commits;
  S.commitsVersion = (S.commitsVersion || 0) + 1;
}

function refreshCommitSearch() {
  const search = document.getElementById("history-search");
  renderCommitSearchResults(search ? search.value : "");
}

// Reloads the first page of the history; at most one load per repository is asked of the back end
// at a time (see `commitLoadInFlight`).
function loadCommits() {
  const repo = S.repo;
  const running = commitLoadInFlight;
  if (repo && running && running.repo === repo) {
    if (!running.next) running.next = running.promise.then(() => (S.repo === repo ? loadCommits() : undefined));
    return running.next;
  }
  const load = { repo, promise: null, next: null };
  commitLoadInFlight = load;
  load.promise = loadFirstCommitPage().finally(() => {
    if (commitLoadInFlight === load) commitLoadInFlight = null;
  });
  return load.promise;
}

async function loadFirstCommitPage() {
  const ticket = startViewRequest("commits");
  const repo = ticket.repo;
  if (!repo) {
    replaceCommits([]);
    S.commitsExhausted = true;
    renderGraph();
    renderCommitSearchResults("");
    updateLoadMoreButton();
    return;
  }
  if (graphLoadedRepo !== repo) {
    replaceCommits([]);
    renderGraph();
    updateLoadMoreButton();
  }
  if (S.commits.length === 0) setGraphSkeletonShown(true);
  const pageSize = S.commitLimit || 100;
  // A reload keeps as many rows as were loaded, so that the rows the user scrolled to stay.
  const wanted = Math.max(pageSize, S.commits.length);
  try {
    const { commits, exhausted } = await fetchCommitRows(repo, wanted, ticket);
    if (!ticket.isLatest()) return;
    graphLoadedRepo = repo;
    replaceCommits(commits);
    S.commitsExhausted = exhausted;
    preloadCommitAvatars(S.commits);
    renderGraph();
    followHeadMove();
    refreshCommitSearch();
    updateLoadMoreButton();
    refreshAmendAvailability();
  } catch (error) {
    if (isReportableLoadFailure(ticket, error)) console.error("Failed to load commits:", error);
  } finally {
    if (ticket.isLatest()) setGraphSkeletonShown(false);
  }
}

// The first `wanted` commits of the history, asked in pieces no larger than a graph page the back
// end gives (GRAPH_PAGE_MOST), each after the last commit of the one before; `exhausted` when the
// history ended before. Stops early once `ticket` is stale.
async function fetchCommitRows(repo, wanted, ticket) {
  let commits = [];
  while (commits.length < wanted) {
    const limit = Math.min(GRAPH_PAGE_MOST, wanted - commits.length);
    const args = { limit, expectedRepo: repo };
    const last = commits[commits.length - 1];
    if (last && last.hash) args.afterHash = last.hash;
    else args.offset = 0;
    const page = await invoke("get_commit_graph", args);
    const records = Array.isArray(page) ? page : [];
    commits = commits.concat(records);
    if (records.length < limit) return { commits, exhausted: true };
    if (!ticket.isLatest()) break;
  }
  return { commits, exhausted: false };
}

// The most commits the back end gives for one graph page.
const GRAPH_PAGE_MOST = 1000;

// Loads the page after the last loaded commit; a call while one runs waits for that one.
function loadMoreCommits() {
  const repo = S.repo;
  if (!repo) return Promise.resolve();
  if (moreCommitsLoad && moreCommitsLoad.repo === repo) return moreCommitsLoad.promise;
  const ticket = joinViewRequest("commits");
  const limit = S.commitLimit || 100;
  const load = { repo, promise: null };
  load.promise = (async () => {
    try {
      const last = S.commits[S.commits.length - 1];
      const args = { limit, expectedRepo: repo };
      if (last && last.hash) args.afterHash = last.hash;
      const page = await invoke("get_commit_graph", args);
      if (!ticket.isLatest()) return;
      const records = Array.isArray(page) ? page : [];
      replaceCommits(S.commits.concat(records));
      S.commitsExhausted = records.length < limit;
      preloadCommitAvatars(records);
      renderGraph();
      refreshCommitSearch();
      updateLoadMoreButton();
    } catch (error) {
      if (isReportableLoadFailure(ticket, error)) toast("Could not load older history: " + errorText(error), true);
    } finally {
      if (moreCommitsLoad === load) moreCommitsLoad = null;
      updateLoadMoreButton();
    }
  })();
  moreCommitsLoad = load;
  updateLoadMoreButton();
  return load.promise;
}

function updateLoadMoreButton() {
  const button = document.getElementById("btn-load-more-commits");
  if (!button) return;
  button.classList.toggle("hidden", S.commits.length === 0 || S.commitsExhausted);
  const loading = Boolean(moreCommitsLoad && moreCommitsLoad.repo === S.repo);
  button.disabled = loading;
  button.textContent = loading ? "Loading…" : "Load more commits";
}

function startAvatarLoad(key, url) {
  const image = new Image();
  image.crossOrigin = "anonymous";
  AvatarCache.set(key, image);
  image.onload = () => {
    AvatarCache.set(key, image);
    scheduleGraphRender();
  };
  image.onerror = () => AvatarCache.set(key, "failed");
  image.src = url;
}

function preloadCommitAvatars(commits) {
  const seen = new Map();
  for (const commit of commits || []) {
    if (commit && commit.email && !seen.has(commit.email)) seen.set(commit.email, commit.author);
  }
  for (const [email, author] of seen) {
    const url = getAvatarUrl(email, author);
    if (url && !AvatarCache.has(email)) startAvatarLoad(email, url);
  }
}

function avatarImageReady(image) {
  return Boolean(image) && image !== "failed" && image.complete && image.naturalWidth > 0;
}

// The author's avatar inside a node, or a coloured disc with the initials.
function drawAvatar(ctx, commit, x, y, radius) {
  const key = commit.email || commit.author || "";
  let cached = AvatarCache.get(key);
  if (cached === undefined && key) {
    const url = getAvatarUrl(commit.email, commit.author);
    if (url) startAvatarLoad(key, url);
    cached = AvatarCache.get(key);
  }
  const inner = radius - 1;
  if (avatarImageReady(cached)) {
    ctx.save();
    ctx.beginPath();
    ctx.arc(x, y, inner, 0, Math.PI * 2);
    ctx.clip();
    ctx.drawImage(cached, x - inner, y - inner, inner * 2, inner * 2);
    ctx.restore();
    return;
  }
  ctx.fillStyle = stringToColor(key);
  ctx.beginPath();
  ctx.arc(x, y, inner, 0, Math.PI * 2);
  ctx.fill();
  const namePart = key.split("@")[0] || key;
  ctx.fillStyle = "#ffffff";
  ctx.font = "600 " + Math.floor(radius * 0.85) + "px Inter, sans-serif";
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(getInitials(namePart), x, y + 0.5);
  ctx.textAlign = "left";
  ctx.textBaseline = "alphabetic";
}

// ---- History panel: search, commit details, files, diff, file and blame views ----

let commitChangesRequestSequence = 0;
let fileDiffRequestSequence = 0;
// Whether the panel header shows the working directory's counts, and whether the main area shows
// its diff: both follow the status lists after every load.
let workingDirectoryHeaderShown = false;
let workingDirectoryDiffShown = false;
// The working-tree file whose own diff the main area shows ({path, section, gone}), or null: its
// diff follows the status lists after every load too.
let workingFileDiffShown = null;
// What the changes panel's file list shows instead of files: null (the files), { loading: text }
// while its answer is awaited, or { refusal: text } when the read failed.
let changesFilesNote = null;

const SEARCH_RESULT_LIMIT = 20;

// A diff line's text without its line ending.
function diffLineText(content) {
  return String(content == null ? "" : content).replace(/\r?\n$/, "");
}

function firstLine(text) {
  return String(text == null ? "" : text).split("\n")[0];
}

function stringToColor(text) {
  const value = String(text == null ? "" : text);
  let hash = 0;
  for (let i = 0; i < value.length; i++) {
    hash = value.charCodeAt(i) + ((hash << 5) - hash);
  }
  const hue = Math.abs(hash % 360);
  return "hsl(" + hue + ", 60%, 45%)";
}

function getInitials(name) {
  return String(name == null ? "" : name)
    .split(" ")
    .map((part) => part.charAt(0))
    .join("")
    .slice(0, 2)
    .toUpperCase();
}

// Whether a loaded commit matches a search text (already trimmed and lower-cased).
function commitMatchesQuery(commit, needle) {
  const haystack = [commit.hash, commit.short_hash, commit.message, commit.author, commit.email]
    .concat(commit.branches || [], commit.tags || [])
    .join(" ")
    .toLocaleLowerCase();
  return haystack.includes(needle);
}

function currentBranchFilterActive() {
  const active = document.querySelector(".filter-btns .filter-btn.active");
  return Boolean(active) && active.dataset.filter === "current";
}

function renderCommitSearchResults(query) {
  const search = document.getElementById("history-search");
  let list = document.getElementById("history-search-results");
  const text = String(query == null ? "" : query).trim();
  if (!S.repo || !text) {
    if (list) list.remove();
    if (search) search.setAttribute("aria-expanded", "false");
    return;
  }
  if (!list) {
    list = document.createElement("div");
    list.id = "history-search-results";
    list.className = "history-search-results";
    list.setAttribute("role", "listbox");
    const toolbar = document.querySelector(".history-toolbar");
    if (toolbar) toolbar.appendChild(list);
  }
  if (search) search.setAttribute("aria-expanded", "true");
  const repo = S.repo;
  const filtered = currentBranchFilterActive();
  const needle = text.toLocaleLowerCase();
  const onBranch = filtered ? currentBranchCommitHashes() : null;
  const matches = S.commits.filter((commit) =>
    commit && (!onBranch || onBranch.has(commit.hash)) && commitMatchesQuery(commit, needle));
  list.innerHTML = "";
  if (matches.length === 0) {
    const empty = document.createElement("div");
    empty.className = "history-search-empty";
    empty.textContent = filtered ? "No matching commits on the current branch" : "No matching commits in loaded history";
    list.appendChild(empty);
  }
  const shown = matches.slice(0, SEARCH_RESULT_LIMIT);
  for (const commit of shown) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "history-search-result";
    button.setAttribute("role", "option");
    const title = document.createElement("div");
    title.className = "history-search-result-title";
    title.textContent = firstLine(commit.message) || "(no commit message)";
    const meta = document.createElement("div");
    meta.className = "history-search-result-meta";
    meta.textContent = [commit.short_hash, commit.author, relTime(commit.timestamp)].join(" · ");
    button.append(title, meta);
    button.addEventListener("mousedown", (event) => event.preventDefault());
    button.addEventListener("click", () => {
      if (S.repo !== repo) return;
      list.remove();
      if (search) search.setAttribute("aria-expanded", "false");
      showCommitChanges(commit);
    });
    list.appendChild(button);
  }
  if (matches.length > SEARCH_RESULT_LIMIT) {
    const more = document.createElement("div");
    more.className = "history-search-more";
    more.textContent = "Showing " + shown.length + " of " + matches.length + " matching loaded commits";
    list.appendChild(more);
  }
  if (!S.commitsExhausted) {
    const older = document.createElement("button");
    older.type = "button";
    older.className = "history-search-older";
    older.textContent = "Search older history";
    older.addEventListener("mousedown", (event) => event.preventDefault());
    older.addEventListener("click", async () => {
      if (S.repo !== repo) return;
      older.disabled = true;
      older.textContent = "Loading history…";
      await loadMoreCommits();
      if (S.repo !== repo) return;
      renderCommitSearchResults(search ? search.value : "");
    });
    list.appendChild(older);
  }
}

// Ids of the loaded commits reachable from the current branch's tip through loaded commits.
function currentBranchCommitHashes() {
  return branchCommitHashes(S.commits, S.branch || "");
}

// Ids of `commits` reachable from the current branch's tip through listed commits: the tip is
// HEAD's commit (while a rebase is paused the branch's name stands for HEAD, whose history is
// the commits being rebased), else the first commit carrying the branch's name, else (for
// "detached @ id") the first whose id starts so.
function branchCommitHashes(commits, branch) {
  const reached = new Set();
  if (!branch) return reached;
  const list = (Array.isArray(commits) ? commits : []).filter((commit) => commit && commit.hash);
  let tip = list.find((commit) => commit.is_head === true) ||
    list.find((commit) => (commit.branches || []).includes(branch));
  if (!tip && branch.startsWith("detached @ ")) {
    const prefix = branch.slice("detached @ ".length);
    if (prefix) tip = list.find((commit) => String(commit.hash).startsWith(prefix));
  }
  if (!tip) return reached;
  const byHash = new Map(list.map((commit) => [commit.hash, commit]));
  const stack = [tip.hash];
  while (stack.length > 0) {
    const hash = stack.pop();
    if (reached.has(hash) || !byHash.has(hash)) continue;
    reached.add(hash);
    for (const parent of byHash.get(hash).parents || []) stack.push(parent);
  }
  return reached;
}

function setHidden(id, hidden) {
  const element = document.getElementById(id);
  if (element) element.classList.toggle("hidden", hidden);
}

// Committed mode shows one commit's files and details; uncommitted mode the working tree.
function setChangesPanelMode(committed) {
  const panel = document.getElementById("unified-changes-panel");
  if (panel) panel.dataset.mode = committed ? "committed" : "uncommitted";
  setHidden("changes-view-tabs", false);
  setHidden("commit-files-section", !committed);
  for (const id of ["unstaged-section", "staged-section", "commit-form"]) setHidden(id, committed);
  if (committed) setHidden("conflicts-section", true);
  else setHidden("conflicts-section", !(S.conflicts && S.conflicts.length > 0));
  setHidden("changes-actions", !committed);
  setHidden("commit-info", !committed);
}

function showWorkingDirectoryCounts() {
  const state = statusListsState();
  let stats = (S.staged || []).length + " staged • " + (S.unstaged || []).length + " unstaged";
  if (state === "loading") stats = "Loading changes\u2026";
  else if (state === "refused") stats = "Changes could not be read";
  if (workingDirectoryDiffShown) set("diff-view-subtitle", stats);
  set("changes-stats", stats);
}

// After a status load: the working directory's counts wherever its header shows them (drawn from
// the lists just drawn), and its diff when the main area shows it.
function refreshWorkingDirectoryView() {
  if (workingDirectoryHeaderShown) showWorkingDirectoryCounts();
  if (S.selectedCommit) return;
  const main = document.getElementById("main-content");
  if (workingDirectoryDiffShown && main && main.dataset.view === "diff") {
    showUncommittedChanges();
    return;
  }
  workingDirectoryDiffShown = false;
  if (workingFileDiffShown && main && main.dataset.view === "diff") followWorkingFileDiff(workingFileDiffShown);
}

// After a checkout: the "Current Branch" graph and search follow the new branch, and a
// working-tree file whose changes the checkout left behind gives way to the working directory as
// it now is.
function followCheckout() {
  if (currentBranchFilterActive()) {
    scheduleGraphRender();
    const search = document.getElementById("history-search");
    if (search && search.value.trim()) renderCommitSearchResults(search.value);
  }
  const shown = workingFileDiffShown;
  const main = document.getElementById("main-content");
  if (!shown || S.selectedCommit || !main || main.dataset.view !== "diff") return;
  if (shown.gone && shown.branch !== S.branch) showUncommittedChanges();
}

// Whether HEAD has moved since the file's diff was last drawn with it listed (a commit took its
// changes); a file opened before the commits were known takes the first HEAD known.
function headMovedSince(shown) {
  const head = headCommitNode();
  if (!head) return false;
  if (shown.head == null) shown.head = head.hash;
  return shown.head !== head.hash;
}

// After the commits load: a file diff whose changes left both lists while HEAD moved (they were
// committed) gives way to the working directory as it now is.
function followHeadMove() {
  const shown = workingFileDiffShown;
  const main = document.getElementById("main-content");
  if (!shown || !shown.gone || S.selectedCommit || !main || main.dataset.view !== "diff") return;
  if (headMovedSince(shown)) showUncommittedChanges();
}

// The shown file after a status load: gone from both lists (with HEAD where it was: a stash, a
// discard), it shows no changes; gone after a commit moved HEAD, the working directory shows; listed (again),
// it is the selection once more, in the section it is now in, and its diff is drawn anew when it
// differs from the one on screen.
async function followWorkingFileDiff(shown) {
  // A file opened before the branch was known belongs to the first branch known.
  if (shown.branch == null) shown.branch = S.branch;
  const inStaged = (S.staged || []).some((row) => row.path === shown.path);
  const inUnstaged = (S.unstaged || []).some((row) => row.path === shown.path);
  if (!inStaged && !inUnstaged) {
    if (shown.branch !== S.branch || headMovedSince(shown)) {
      showUncommittedChanges();
      return;
    }
    ++fileDiffRequestSequence;
    if (!shown.gone) renderDiff(null);
    shown.gone = true;
    return;
  }
  const head = headCommitNode();
  if (head) shown.head = head.hash;
  const listed = shown.section === "staged" ? inStaged : inUnstaged;
  const section = listed ? shown.section : inStaged ? "staged" : "unstaged";
  const moved = shown.gone || section !== shown.section;
  shown.gone = false;
  shown.section = section;
  S.selectedFile = { path: shown.path, section };
  highlightSelectedFile();

  const request = ++fileDiffRequestSequence;
  const repo = S.repo;
  const main = document.getElementById("main-content");
  const isCurrent = () => request === fileDiffRequestSequence && S.repo === repo && !S.selectedCommit &&
    workingFileDiffShown === shown && Boolean(main) && main.dataset.view === "diff";
  const content = diffViewContent();
  if (!content) return;
  try {
    const match = await workingFileDiff(shown.path, section, repo, isCurrent);
    if (!isCurrent()) return;
    if (!match) {
      renderDiff(null);
      return;
    }
    const drawn = content.querySelector(".diff-file-wrap");
    const same = !moved && drawn && drawn.fileDiff && JSON.stringify(drawn.fileDiff) === JSON.stringify(match);
    if (same) return;
    if (match.old_path === shown.path) shown.path = match.path;
    S.selectedFile = { path: shown.path, section };
    await renderDiffWithHunks(match, content.id, true, { expectedRepo: repo, isCurrentRequest: isCurrent });
  } catch (error) {
    if (isCurrent()) content.innerHTML = '<div class="empty-sm">' + esc("Failed to load diff: " + errorText(error)) + "</div>";
  }
}

// The working diff of one file in a section, matched by its path or a rename's old path; asked
// again for the whole section when the path alone gives none (a rename can be reported only under
// its destination). Null when there is none or the request stopped being current.
async function workingFileDiff(path, section, repo, isCurrent) {
  const staged = section === "staged";
  let diffs = await invoke("get_working_diff", { staged, path, expectedRepo: repo });
  if (!isCurrent()) return null;
  let match = (diffs || []).find((diff) => diffMatchesPath(diff, path));
  if (!match) {
    diffs = await invoke("get_working_diff", { staged, expectedRepo: repo });
    if (!isCurrent()) return null;
    match = (diffs || []).find((diff) => diffMatchesPath(diff, path));
  }
  return match || null;
}

// The side panel and main diff area as at load: no commit's facts, files or diff left showing.
function closeCommitDetails() {
  workingDirectoryHeaderShown = false;
  workingDirectoryDiffShown = false;
  workingFileDiffShown = null;
  changesFilesNote = null;
  setChangesPanelMode(false);
  setHidden("changes-view-tabs", true);
  set("diff-view-title", "Commit Details");
  set("diff-view-subtitle", "Select a file to view changes");
  set("changes-hdr-title", "Working Directory");
  set("changes-stats", "Uncommitted changes");
  for (const id of ["commit-info-author", "commit-info-date", "commit-info-hash", "commit-info-parents"]) set(id, "");
  const status = document.getElementById("commit-signature-status");
  if (status) {
    status.textContent = "";
    status.classList.add("hidden");
    status.classList.remove("valid", "invalid");
  }
  setChangesAvatarIcon("./icons/status/avatar.svg", "", "");
  const content = diffViewContent();
  if (content) content.innerHTML = '<div class="empty-sm">Select a commit from the graph to view diff</div>';
}

// The panel header's avatar as an icon on a background ("" for the stylesheet's own).
function setChangesAvatarIcon(src, background, color) {
  const avatar = document.getElementById("changes-avatar");
  if (!avatar) return;
  avatar.innerHTML = '<img src="' + escAttr(src) + '" data-inline alt="">';
  avatar.style.background = background;
  avatar.style.color = color;
  initInlineIcons(avatar);
}

function setChangesAvatar(commit) {
  const avatar = document.getElementById("changes-avatar");
  if (!avatar) return;
  avatar.innerHTML = "";
  avatar.style.background = "";
  avatar.style.color = "";
  const url = getAvatarUrl(commit.email, commit.author);
  const cached = AvatarCache.get(commit.email);
  if (url && avatarImageReady(cached)) {
    const image = document.createElement("img");
    image.src = cached.src;
    image.alt = "";
    avatar.appendChild(image);
    return;
  }
  avatar.textContent = getInitials(commit.author);
  avatar.style.background = stringToColor(commit.author);
  avatar.style.color = "var(--text-inv)";
  avatar.style.fontSize = "12px";
  avatar.style.fontWeight = "600";
}

function commitShortLine(commit) {
  return [commit.short_hash, commit.author, relTime(commit.timestamp)].join(" • ");
}

async function showCommitChanges(commit) {
  const request = ++commitChangesRequestSequence;
  const repo = S.repo;
  const isCurrent = () => request === commitChangesRequestSequence && S.repo === repo &&
    Boolean(S.selectedCommit) && S.selectedCommit.hash === commit.hash;
  S.selectedCommit = commit;
  S.graphSelectedHash = commit.hash;
  S.selectedChangesFile = null;
  workingDirectoryHeaderShown = false;
  workingDirectoryDiffShown = false;
  workingFileDiffShown = null;
  setMainView("diff");
  const summary = firstLine(commit.message);
  const shortLine = commitShortLine(commit);
  set("diff-view-title", summary);
  set("diff-view-subtitle", shortLine);
  setChangesPanelMode(true);

  const status = document.getElementById("commit-signature-status");
  if (status) {
    status.textContent = "";
    status.classList.add("hidden");
    status.classList.remove("valid", "invalid");
  }
  set("commit-info-author", commit.author + " <" + commit.email + ">");
  set("commit-info-date", new Date(commit.timestamp * 1000).toLocaleString());
  set("commit-info-hash", commit.hash);
  const parents = commit.parents || [];
  set("commit-info-parents", parents.length > 0 ? parents.map((id) => id.slice(0, 7)).join(", ") : "(root commit)");
  set("changes-hdr-title", summary);
  set("changes-stats", shortLine);
  setChangesAvatar(commit);
  S.currentCommitDiffs = [];
  S.currentCommitFiles = [];
  showChangesFilesNote({ loading: "Loading files\u2026" });
  const content = diffViewContent();
  if (content) content.innerHTML = '<div class="diff-skeleton">' + skelRowsHTML(8) + "</div>";

  const refusal = await loadCommitFiles(commit, isCurrent, repo);
  if (!isCurrent()) return;
  if (refusal !== null) {
    if (content) {
      content.innerHTML = viewRefusalHTML(refusal);
      initInlineIcons(content);
    }
    return;
  }
  if (!S.selectedChangesFile && S.currentCommitFiles.length > 0) S.selectedChangesFile = S.currentCommitFiles[0];
  markActiveChangesFile();
  if (S.selectedChangesFile) await showFileDiffInMain(S.selectedChangesFile);
  else await renderChangesContent();
}

function fileListItem(diff) {
  const path = String(diff.path || "");
  return {
    path,
    filename: path.slice(path.lastIndexOf("/") + 1),
    status: diff.status || "M",
    additions: diff.additions || 0,
    deletions: diff.deletions || 0,
    isBinary: Boolean(diff.is_binary),
  };
}

// Loads the commit's files into the list; answers the refusal's text when the read failed, else null.
async function loadCommitFiles(commit, isCurrent, repo) {
  const parents = commit.parents || [];
  try {
    const diffs = await invoke("get_diff", { from: parents.length > 0 ? parents[0] : "", to: commit.hash, expectedRepo: repo });
    if (!isCurrent()) return null;
    S.currentCommitDiffs = Array.isArray(diffs) ? diffs : [];
    S.currentCommitFiles = S.currentCommitDiffs.map(fileListItem);
    const additions = S.currentCommitFiles.reduce((sum, item) => sum + item.additions, 0);
    const deletions = S.currentCommitFiles.reduce((sum, item) => sum + item.deletions, 0);
    const badge = document.getElementById("changes-file-count");
    if (badge) {
      badge.innerHTML = esc(S.currentCommitFiles.length + " files") +
        ' <span class="add">+' + additions + '</span> <span class="del">-' + deletions + "</span>";
    }
    showChangesFilesNote(null);
    return null;
  } catch (error) {
    if (!isCurrent()) return null;
    console.error("Failed to load commit files:", error);
    const refusal = errorText(error);
    showChangesFilesNote({ refusal });
    return refusal;
  }
}

// Sets the file list's note and draws the list; its count shows only beside files.
function showChangesFilesNote(note) {
  changesFilesNote = note;
  const badge = document.getElementById("changes-file-count");
  if (badge) {
    badge.classList.toggle("hidden", note !== null);
    if (note !== null) badge.textContent = "";
  }
  renderChangesFileList();
}

function changesMarkerClass(status) {
  const value = String(status || "").toLowerCase();
  if (["added", "a", "staged"].includes(value)) return "added";
  if (["deleted", "d", "removed"].includes(value)) return "deleted";
  if (["renamed", "r"].includes(value)) return "renamed";
  return "modified";
}

function renderChangesFileList() {
  const container = document.getElementById("changes-files");
  if (!container) return;
  container.innerHTML = "";
  if (changesFilesNote && changesFilesNote.refusal !== undefined) {
    container.innerHTML = viewRefusalHTML(changesFilesNote.refusal);
    initInlineIcons(container);
    return;
  }
  if (changesFilesNote) {
    container.innerHTML = loadingNoteHTML(changesFilesNote.loading);
    return;
  }
  const items = S.currentCommitFiles || [];
  if (items.length === 0) {
    container.innerHTML = '<div class="empty-sm">No files changed</div>';
    return;
  }
  const groups = new Map();
  items.forEach((item, index) => {
    const cut = item.path.lastIndexOf("/");
    const folder = cut < 0 ? "." : item.path.slice(0, cut);
    if (!groups.has(folder)) groups.set(folder, []);
    groups.get(folder).push(index);
  });
  for (const folder of Array.from(groups.keys()).sort()) {
    const indices = groups.get(folder);
    const group = document.createElement("div");
    group.className = "changes-dir-group";
    const header = document.createElement("div");
    header.className = "changes-dir-hdr";
    header.innerHTML = '<img src="./icons/actions/chevron-down.svg" data-inline alt="">' +
      '<span class="changes-dir-name">' + esc(folder === "." ? "Root" : folder) + "</span>" +
      '<span class="changes-dir-count">' + indices.length + "</span>";
    header.addEventListener("click", () => group.classList.toggle("collapsed"));
    group.appendChild(header);
    for (const index of indices) group.appendChild(changesFileRow(items[index], index));
    container.appendChild(group);
  }
  markActiveChangesFile();
  initInlineIcons(container);
}

function changesFileRow(item, index) {
  const row = document.createElement("div");
  row.className = "changes-file-item";
  row.dataset.index = String(index);
  let counts = "";
  if (item.isBinary) counts = "Binary";
  else {
    if (item.additions > 0) counts += '<span class="add">+' + item.additions + "</span> ";
    if (item.deletions > 0) counts += '<span class="del">-' + item.deletions + "</span>";
  }
  row.innerHTML = '<span class="changes-file-marker ' + changesMarkerClass(item.status) + '"></span>' +
    '<span class="changes-file-name" title="' + escAttr(item.path) + '">' + esc(item.filename) + "</span>" +
    '<span class="changes-file-stats">' + counts + "</span>";
  row.addEventListener("click", () => selectChangesFile(item));
  return row;
}

function markActiveChangesFile() {
  const container = document.getElementById("changes-files");
  if (!container) return;
  const index = (S.currentCommitFiles || []).indexOf(S.selectedChangesFile);
  for (const row of container.querySelectorAll(".changes-file-item")) {
    row.classList.toggle("active", row.dataset.index === String(index));
  }
}

function selectChangesFile(item) {
  S.selectedChangesFile = item;
  markActiveChangesFile();
  return showFileDiffInMain(item);
}

function diffViewContent() {
  return document.getElementById("diff-view-content");
}

function diffMatchesPath(diff, path) {
  return diff.path === path || diff.old_path === path;
}

function drawCommitFileDiff(diff, container) {
  if (S.diffDisplayMode === "split" && !diff.is_binary) renderSplitDiff(diff, container);
  else renderUnifiedDiff(diff, container);
}

async function showFileDiffInMain(file) {
  const request = ++fileDiffRequestSequence;
  const repo = S.repo;
  const commitHash = S.selectedCommit ? S.selectedCommit.hash : null;
  const commit = S.selectedCommit;
  const main = document.getElementById("main-content");
  const isCurrent = () => request === fileDiffRequestSequence && S.repo === repo &&
    (S.selectedCommit ? S.selectedCommit.hash : null) === commitHash && Boolean(main) && main.dataset.view === "diff";
  workingDirectoryDiffShown = false;
  workingFileDiffShown = null;
  setMainView("diff");
  markChangesViewMode("diff");
  set("diff-view-title", file.filename);
  set("diff-view-subtitle", file.path);
  const content = diffViewContent();
  if (!content) return;
  content.innerHTML = '<div class="diff-skeleton">' + skelRowsHTML(8) + "</div>";
  try {
    if (commit) {
      const parents = commit.parents || [];
      const diffs = await invoke("get_diff", { from: parents.length > 0 ? parents[0] : "", to: commit.hash, expectedRepo: repo });
      if (!isCurrent()) return;
      const match = (diffs || []).find((diff) => diffMatchesPath(diff, file.path));
      content.innerHTML = "";
      if (!match) content.innerHTML = '<div class="empty-sm">No diff available</div>';
      else if (S.diffDisplayMode === "split" && !match.is_binary) renderSplitDiff(match, content);
      else renderSingleFileDiff(match, content);
      return;
    }
    const section = file.status === "staged" ? "staged" : "unstaged";
    S.selectedFile = { path: file.path, section };
    const head = headCommitNode();
    const shown = { path: file.path, section, gone: false, branch: S.branch, head: head ? head.hash : null };
    workingFileDiffShown = shown;
    const match = await workingFileDiff(file.path, section, repo, isCurrent);
    if (!isCurrent()) return;
    if (!match) {
      content.innerHTML = '<div class="empty-sm">No diff available</div>';
      return;
    }
    if (match.old_path === file.path) {
      S.selectedFile = { path: match.path, section };
      shown.path = match.path;
    }
    content.innerHTML = "";
    await renderDiffWithHunks(match, content.id, true, { expectedRepo: repo, isCurrentRequest: isCurrent });
  } catch (error) {
    if (isCurrent()) content.innerHTML = '<div class="empty-sm">' + esc("Failed to load diff: " + errorText(error)) + "</div>";
  }
}

function diffFileHeader(diff) {
  const header = document.createElement("div");
  header.className = "diff-file-hdr";
  const status = diff.status || "modified";
  let stats = "";
  if (diff.additions) stats += '<span class="add">+' + diff.additions + "</span> ";
  if (diff.deletions) stats += '<span class="del">-' + diff.deletions + "</span>";
  header.innerHTML = '<span class="diff-badge ' + statusLetter(status) + '">' + esc(status) + "</span>" +
    '<span class="diff-file-path">' + esc(diff.path) + "</span>" +
    '<span class="diff-file-stats">' + stats + "</span>";
  return header;
}

function renderSingleFileDiff(diff, container) {
  container.innerHTML = "";
  renderUnifiedDiff(diff, container);
}

function renderUnifiedDiff(diff, container) {
  const wrap = document.createElement("div");
  wrap.className = "diff-file-wrap";
  wrap.appendChild(diffFileHeader(diff));
  const hunks = Array.isArray(diff.hunks) ? diff.hunks : [];
  // A change of type with a binary side is binary and keeps the other side's lines, as git shows it.
  if (diff.is_binary) wrap.insertAdjacentHTML("beforeend", '<div class="diff-binary">Binary file</div>');
  if (hunks.length === 0) {
    if (!diff.is_binary) wrap.insertAdjacentHTML("beforeend", '<div class="empty-sm">No diff available</div>');
  } else {
    const rows = unifiedDiffRows(hunks);
    if (rows.length >= LAZY_ROWS_MIN) {
      // A long diff: its rows in chunks drawn near the view, each chunk styled as a hunk.
      appendLazyRows(wrap, rows, "diff-hunk", diffRowsMinWidth(hunks));
    } else {
      let html = "";
      for (const row of rows) {
        if (row.header && html) html += "</div>";
        if (row.header) html += '<div class="diff-hunk">';
        html += row.html;
      }
      wrap.insertAdjacentHTML("beforeend", html + "</div>");
    }
  }
  container.appendChild(wrap);
  watchLazyChunks(wrap);
}

// The rows of a unified diff, hunk headers and lines, with the heights they are drawn at, and
// the width the number, sign and padding take beside a line's text.
const DIFF_LINE_HEIGHT = 18;
const DIFF_HUNK_HEADER_HEIGHT = 25;
const DIFF_GUTTER_WIDTH = 74;
// A unified diff's gutter has two number columns, old and new, as git shows them.
const DIFF_NUMBER_WIDTH = 44;
const UNIFIED_DIFF_GUTTER_WIDTH = DIFF_GUTTER_WIDTH + DIFF_NUMBER_WIDTH;

function diffRowsMinWidth(hunks) {
  let columns = 0;
  for (const hunk of hunks) {
    for (const line of hunk.lines || []) columns = Math.max(columns, textColumns(diffLineText(line.content)));
  }
  return "calc(" + UNIFIED_DIFF_GUTTER_WIDTH + "px + " + columns + "ch)";
}

// The two number columns of a unified diff line: its old line number (none for an added line)
// and its new one (none for a deleted line).
function diffGutterHTML(line) {
  const number = (value) => esc(value == null ? "" : value);
  return '<span class="diff-ln old">' + number(line.old_line_number) + "</span>" +
    '<span class="diff-ln new">' + number(line.new_line_number) + "</span>";
}

function unifiedDiffRows(hunks) {
  const rows = [];
  for (const hunk of hunks) {
    rows.push({ header: true, height: DIFF_HUNK_HEADER_HEIGHT, html: '<div class="diff-hunk-hdr">' + esc(hunk.header || "@@") + "</div>" });
    for (const line of hunk.lines || []) {
      const kind = line.line_type === "add" ? "add" : line.line_type === "del" ? "del" : "context";
      const sign = kind === "add" ? "+" : kind === "del" ? "-" : " ";
      rows.push({
        header: false,
        height: DIFF_LINE_HEIGHT,
        html: '<div class="diff-line ' + kind + '">' + diffGutterHTML(line) +
          '<span class="diff-sign">' + sign + '</span><span class="diff-content">' + esc(diffLineText(line.content)) + "</span></div>",
      });
    }
  }
  return rows;
}

// Two panes, old and new, lined up row by row; hunk headers are not drawn.
function splitDiffRows(diff) {
  const rows = [];
  for (const hunk of Array.isArray(diff.hunks) ? diff.hunks : []) {
    let oldNumber = hunk.old_start;
    let newNumber = hunk.new_start;
    for (const line of hunk.lines || []) {
      if (line.line_type === "del") {
        rows.push({ left: { kind: "del", number: oldNumber++, text: diffLineText(line.content) }, right: null });
      } else if (line.line_type === "add") {
        rows.push({ left: null, right: { kind: "add", number: newNumber++, text: diffLineText(line.content) } });
      } else {
        const text = diffLineText(line.content);
        rows.push({
          left: { kind: "context", number: oldNumber++, text },
          right: { kind: "context", number: newNumber++, text },
        });
      }
    }
  }
  return rows;
}

function renderSplitDiff(diff, container) {
  const rows = splitDiffRows(diff);
  const cellHTML = (cell) => !cell
    ? '<div class="split-line empty"><span class="diff-ln"></span><span class="diff-content"></span></div>'
    : '<div class="split-line ' + cell.kind + '"><span class="diff-ln">' + esc(cell.number) +
      '</span><span class="diff-content">' + esc(cell.text) + "</span></div>";
  const wrap = document.createElement("div");
  wrap.className = "split-diff";
  for (const [title, side] of [["Old (" + (diff.old_path || diff.path) + ")", "left"], ["New (" + diff.path + ")", "right"]]) {
    const pane = document.createElement("div");
    pane.className = "split-pane";
    const header = '<div class="split-pane-hdr">' + esc(title) + "</div>";
    if (rows.length >= LAZY_ROWS_MIN) {
      // Both panes split the rows alike, so their chunks line up and are drawn together.
      pane.innerHTML = header;
      const columns = rows.reduce((widest, row) => Math.max(widest, row[side] ? textColumns(row[side].text) : 0), 0);
      appendLazyRows(pane, rows.map((row) => ({ html: cellHTML(row[side]), height: DIFF_LINE_HEIGHT })), "split-rows",
        "calc(" + DIFF_GUTTER_WIDTH + "px + " + columns + "ch)");
    } else {
      pane.innerHTML = header + rows.map((row) => cellHTML(row[side])).join("");
    }
    wrap.appendChild(pane);
  }
  container.appendChild(wrap);
  watchLazyChunks(wrap);
}

function renderCommitDiff(commit) {
  const content = diffViewContent();
  if (!content || !commit) return;
  const diffs = S.currentCommitDiffs || [];
  if (diffs.length === 0) {
    content.innerHTML = '<div class="empty-sm">No changes in this commit</div>';
    return;
  }
  const selected = S.selectedChangesFile;
  const shown = selected ? diffs.filter((diff) => diffMatchesPath(diff, selected.path)) : diffs;
  content.innerHTML = "";
  for (const diff of shown) drawCommitFileDiff(diff, content);
}

function commitViewIsCurrent(commit, mode) {
  const request = commitChangesRequestSequence;
  const repo = S.repo;
  const file = S.selectedChangesFile;
  return () => request === commitChangesRequestSequence && S.repo === repo && Boolean(S.selectedCommit) &&
    S.selectedCommit.hash === commit.hash && S.selectedChangesFile === file && S.changesViewMode === mode;
}

async function renderCommitFiles(commit) {
  const content = diffViewContent();
  if (!content || !commit) return;
  const isCurrent = commitViewIsCurrent(commit, "file");
  const file = S.selectedChangesFile;
  if (!file) {
    content.innerHTML = '<div class="empty-sm">Select a file to view its contents</div>';
    return;
  }
  if (file.isBinary) {
    content.innerHTML = '<div class="empty-sm file-view"><img src="./icons/actions/file.svg" data-inline alt=""> ' +
      esc("Binary file: " + file.path) + "</div>";
    initInlineIcons(content);
    return;
  }
  content.innerHTML = '<div class="diff-skeleton">' + skelRowsHTML(8) + "</div>";
  try {
    const text = await invoke("read_file_at_commit", { path: file.path, commitHash: commit.hash, expectedRepo: S.repo });
    if (!isCurrent()) return;
    content.innerHTML = '<pre class="file-view-content">' + esc(text) + "</pre>";
  } catch (error) {
    if (isCurrent()) content.innerHTML = '<div class="empty-sm">' + esc("Failed to load file: " + errorText(error)) + "</div>";
  }
}

async function renderCommitBlame(commit) {
  const content = diffViewContent();
  if (!content || !commit) return;
  const isCurrent = commitViewIsCurrent(commit, "blame");
  const repo = S.repo;
  const file = S.selectedChangesFile;
  if (!file) {
    content.innerHTML = '<div class="empty-sm">Select a file to view blame</div>';
    return;
  }
  content.innerHTML = '<div class="diff-skeleton">' + skelRowsHTML(8) + "</div>";
  try {
    const lines = await invoke("get_blame", { path: file.path, commitHash: commit.hash, expectedRepo: repo });
    if (!isCurrent()) return;
    // A long file gives thousands of rows: only those in view are drawn, and one listener on the
    // view serves every row's button.
    const rows = Array.isArray(lines) ? lines : [];
    let columns = 0;
    for (const line of rows) columns = Math.max(columns, textColumns(line.content));
    const view = virtualRowsView({
      className: "blame-view",
      count: rows.length,
      rowHeight: BLAME_ROW_HEIGHT,
      rowHTML: (index) => blameRowHTML(rows[index]),
      minWidth: "calc(" + BLAME_META_WIDTH + "px + " + columns + "ch)",
    });
    view.addEventListener("click", (event) => {
      const button = event.target.closest(".blame-hash");
      if (button && view.contains(button) && isCurrent()) openBlameCommit(button.dataset.hash, repo);
    });
    content.replaceChildren(view);
  } catch (error) {
    if (!isCurrent()) return;
    content.innerHTML = '<div class="empty-sm">' + esc("Could not load blame: " + errorText(error)) + "</div>" +
      '<div class="empty-sm">' + esc("File: " + file.path) + "</div>";
  }
}

// The row height and the width left of the code, as the blame view's style draws them.
const BLAME_ROW_HEIGHT = 18;
const BLAME_META_WIDTH = 355;

function blameRowHTML(line) {
  const hash = String(line.commit_hash || "");
  return '<div class="blame-line"><div class="blame-meta">' +
    '<span class="blame-avatar" style="background:' + escAttr(stringToColor(line.author)) + '">' + esc(getInitials(line.author)) + "</span>" +
    '<span class="blame-author" title="' + escAttr(line.author) + '">' + esc(line.author) + "</span>" +
    '<button type="button" class="blame-hash" title="Open this commit" data-hash="' + escAttr(hash) + '">' + esc(hash.slice(0, 7)) + "</button>" +
    '<span class="blame-time">' + esc(relTime(line.timestamp)) + "</span>" +
    '<span class="blame-ln">' + esc(line.line_number) + "</span></div>" +
    '<span class="blame-code">' + esc(line.content) + "</span></div>";
}

// Drops what the commit view holds once it is left: its rendered diff, file or blame rows (a
// long blame is tens of thousands of nodes) and the commit's diffs. Selecting a commit again
// loads and draws them anew.
function releaseCommitView() {
  const content = diffViewContent();
  if (content) content.replaceChildren();
  S.currentCommitDiffs = [];
}

// Back from a commit: the panel returns to the working directory, as after a tab switch, with
// its counts; none of the commit's files, facts or buttons stays on screen.
function leaveCommitView() {
  releaseCommitView();
  S.currentCommitFiles = [];
  S.selectedChangesFile = null;
  renderChangesFileList();
  closeCommitDetails();
  workingDirectoryHeaderShown = true;
  showWorkingDirectoryCounts();
}

async function openBlameCommit(hash, repo) {
  if (!hash || S.repo !== repo) return;
  try {
    const commit = await invoke("show_commit", { commitHash: hash, expectedRepo: repo });
    if (S.repo !== repo) return;
    await showCommitChanges(commit);
  } catch (error) {
    if (S.repo === repo) toast("Could not open blamed commit: " + errorText(error), true);
  }
}

async function verifySelectedCommitSignature() {
  const commit = S.selectedCommit;
  const repo = S.repo;
  if (!repo || !commit) return;
  const button = document.getElementById("btn-verify-commit-signature");
  const status = document.getElementById("commit-signature-status");
  const stillSelected = () => Boolean(S.selectedCommit) && S.selectedCommit.hash === commit.hash;
  const show = (html, valid) => {
    if (!status) return;
    status.innerHTML = html;
    status.classList.remove("hidden", "valid", "invalid");
    status.classList.add(valid ? "valid" : "invalid");
  };
  if (button) button.disabled = true;
  if (status) {
    status.textContent = "Checking signature...";
    status.classList.remove("hidden", "valid", "invalid");
  }
  try {
    const result = await invoke("verify_commit_signature", { commitHash: commit.hash, expectedRepo: repo });
    if (S.repo !== repo || !stillSelected()) return;
    const verdict = result && result.valid ? "Signature verified" : "Not verified";
    show(esc(verdict) + "<br>" + esc(result ? result.output : ""), Boolean(result && result.valid));
  } catch (error) {
    if (S.repo === repo && stillSelected()) show(esc("Could not verify signature: " + errorText(error)), false);
  } finally {
    if (button && stillSelected()) button.disabled = false;
  }
}

async function showUncommittedChanges() {
  const request = ++commitChangesRequestSequence;
  const repo = S.repo;
  const main = document.getElementById("main-content");
  const isCurrent = () => request === commitChangesRequestSequence && S.repo === repo && !S.selectedCommit &&
    Boolean(main) && main.dataset.view === "diff";
  S.selectedCommit = null;
  S.graphSelectedHash = null;
  setMainView("diff");
  markChangesViewMode("diff");
  const staged = S.staged || [];
  const unstaged = S.unstaged || [];
  workingDirectoryHeaderShown = true;
  workingDirectoryDiffShown = true;
  workingFileDiffShown = null;
  set("diff-view-title", "Working Directory");
  set("changes-hdr-title", "Working Directory");
  showWorkingDirectoryCounts();
  setChangesPanelMode(false);
  setChangesAvatarIcon("./icons/status/ai.svg", "var(--accent)", "var(--text-inv)");

  const item = (path, status) => ({
    path, filename: String(path).slice(String(path).lastIndexOf("/") + 1), status, additions: 0, deletions: 0, isBinary: false,
  });
  const unstagedStatus = (type) => {
    const text = String(type || "");
    if (text.includes("added")) return "added";
    if (text.includes("deleted")) return "deleted";
    return "modified";
  };
  S.currentCommitDiffs = [];
  S.currentCommitFiles = staged.map((file) => item(file.path, "staged"))
    .concat(unstaged.map((file) => item(file.path, unstagedStatus(file.type))));
  if (!S.selectedChangesFile && S.currentCommitFiles.length > 0) S.selectedChangesFile = S.currentCommitFiles[0];
  const state = statusListsState();
  if (state === "refused") showChangesFilesNote({ refusal: S.statusRefusal });
  else if (state === "loading") showChangesFilesNote({ loading: "Loading changes\u2026" });
  else showChangesFilesNote(null);
  const badge = document.getElementById("changes-file-count");
  if (badge && state === "lists") {
    badge.textContent = S.currentCommitFiles.length + " files " + staged.length + " staged " + unstaged.length + " unstaged";
  }

  const content = diffViewContent();
  if (!content) return;
  if (state !== "lists") {
    content.innerHTML = state === "refused" ? viewRefusalHTML(S.statusRefusal)
      : '<div class="diff-skeleton">' + skelRowsHTML(8) + "</div>";
    initInlineIcons(content);
    return;
  }
  try {
    const stagedDiffs = staged.length > 0 ? await invoke("get_working_diff", { staged: true, expectedRepo: repo }) : [];
    if (!isCurrent()) return;
    const unstagedDiffs = unstaged.length > 0 ? await invoke("get_working_diff", { staged: false, expectedRepo: repo }) : [];
    if (!isCurrent()) return;
    content.innerHTML = "";
    if (stagedDiffs.length === 0 && unstagedDiffs.length === 0) {
      content.innerHTML = '<div class="empty-sm">No changes to display</div>';
      return;
    }
    const section = (title, color, diffs, name) => {
      if (diffs.length === 0) return;
      const header = document.createElement("div");
      header.className = "diff-section-hdr";
      header.style.color = color;
      header.textContent = title;
      content.appendChild(header);
      for (const diff of diffs) {
        S.selectedFile = { path: diff.path, section: name };
        renderHistoryDiff(diff, content);
      }
    };
    section("STAGED", "var(--cyan, #00cfff)", stagedDiffs, "staged");
    section("UNSTAGED", "var(--amber, #f59e0b)", unstagedDiffs, "unstaged");
  } catch (error) {
    if (isCurrent()) content.innerHTML = '<div class="empty-sm">' + esc("Failed to load changes: " + errorText(error)) + "</div>";
  }
}

// ---- History actions: checkout, branch and tag at a commit, reset, undo, reflog recovery ----
// Each action carries the repository it was asked for and stops silently once another one is open.

const RESET_MODES = ["soft", "mixed", "hard"];
const RESET_PROMPT =
  "Reset modes: soft keeps changes staged, mixed keeps them unstaged, hard resets tracked files. " +
  "Every mode moves HEAD to the selected commit. Untracked files are usually preserved, but files " +
  "blocking the target tree may be overwritten or removed.";
const HARD_RESET_CONFIRM =
  "Hard reset moves HEAD and discards staged and tracked working-tree changes. Untracked files are " +
  "usually preserved, but files blocking the target tree may be overwritten or removed. Continue?";
const REFLOG_LIMIT = 30;
const REFLOG_PROMPT = "HEAD reflog (newest first). Choose an entry number to recover as a new local branch:";

// A commit id, given either as the id itself or as a commit record.
function commitIdOf(commit) {
  if (commit && typeof commit === "object") return typeof commit.hash === "string" ? commit.hash : "";
  return typeof commit === "string" ? commit : "";
}

// The reset mode of a prompt answer: {stop} when cancelled or empty, {mode}, or {error}.
function resetModeChoice(answer) {
  if (answer == null) return { stop: true };
  const mode = String(answer).trim().toLowerCase();
  if (!mode) return { stop: true };
  if (!RESET_MODES.includes(mode)) return { error: "Choose soft, mixed, or hard reset" };
  return { mode };
}

// One numbered line of the reflog dialog.
function reflogLine(entry, number) {
  const when = new Date(Number(entry.timestamp) * 1000).toLocaleString();
  const message = String(entry.message || "(no reflog message)").replace(/\s+/g, " ").trim();
  return number + ". " + when + " " + String(entry.new_oid).slice(0, 8) + " " + message;
}

// The entry number chosen in the reflog dialog, or null unless it is from 1 to `count`.
function reflogChoice(answer, count) {
  const number = parseInt(String(answer).trim(), 10);
  return Number.isInteger(number) && number >= 1 && number <= count ? number : null;
}

// Runs a reload that may be missing or may fail, without failing the action around it.
async function reloadQuietly(reload, what) {
  if (typeof reload !== "function") return;
  try {
    await reload();
  } catch (error) {
    console.error("Could not reload " + what + ":", error);
  }
}

async function checkoutCommit(commit, repo = S.repo) {
  const id = commitIdOf(commit);
  if (!repo || S.repo !== repo || !id) return;
  if (!window.confirm("Checkout this commit? This will detach HEAD.")) return;
  if (S.repo !== repo) return;
  progress("Checking out...");
  try {
    try {
      await invoke("checkout_commit", { hash: id, expectedRepo: repo });
    } catch (error) {
      if (S.repo !== repo) return;
      toast("Checkout failed: " + errorText(error), true);
      await refreshAfterFailedGitOperation(repo, "Commit checkout");
      return;
    }
    if (S.repo !== repo) return;
    toast("Checked out " + id.slice(0, 7));
    await refreshAfterGitMutation(repo, "Commit checkout");
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function createBranchAtCommit(commit, repo = S.repo) {
  const id = commitIdOf(commit);
  if (!repo || S.repo !== repo || !id) return;
  const answer = window.prompt("New branch name", "");
  if (S.repo !== repo || answer == null || !answer.trim()) return;
  const name = answer.trim();
  progress("Creating branch at commit...");
  try {
    await invoke("create_branch_at", { branchName: name, commitHash: id, expectedRepo: repo });
    if (S.repo !== repo) return;
    await reloadQuietly(loadBranches, "branches");
    if (S.repo !== repo) return;
    toast("Created branch " + name + " at " + id.slice(0, 7));
  } catch (error) {
    if (S.repo === repo) toast("Could not create branch: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function resetToCommit(commit, repo = S.repo) {
  const id = commitIdOf(commit);
  if (!repo || S.repo !== repo || !id) return;
  const choice = resetModeChoice(window.prompt(RESET_PROMPT, "mixed"));
  if (S.repo !== repo || choice.stop) return;
  if (choice.error) {
    toast(choice.error, true);
    return;
  }
  const mode = choice.mode;
  if (mode === "hard" && !window.confirm(HARD_RESET_CONFIRM)) return;
  if (S.repo !== repo) return;
  progress("Resetting current branch (" + mode + ")...");
  try {
    try {
      await invoke("reset", { commit: id, mode, expectedRepo: repo });
    } catch (error) {
      if (S.repo !== repo) return;
      toast("Reset failed: " + errorText(error), true);
      await refreshAfterFailedGitOperation(repo, "Reset");
      return;
    }
    if (S.repo !== repo) return;
    toast("Reset current branch to " + id.slice(0, 7) + " (" + mode + ")");
    await refreshAfterGitMutation(repo, "Reset");
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function undoLastCommit(repo = S.repo) {
  if (!repo || S.repo !== repo) return;
  if (!window.confirm("Undo the last commit? Changes are kept in the working directory (mixed reset).")) return;
  if (S.repo !== repo) return;
  progress("Undoing last commit...");
  try {
    try {
      await invoke("reset_to_parent", { n: 1, mode: "mixed", expectedRepo: repo });
    } catch (error) {
      if (S.repo !== repo) return;
      toast("Undo failed: " + errorText(error), true);
      await refreshAfterFailedGitOperation(repo, "Undo last commit");
      return;
    }
    if (S.repo !== repo) return;
    toast("Last commit undone (changes kept unstaged)");
    await refreshAfterGitMutation(repo, "Undo last commit");
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function createTagAtCommit(commit, repo = S.repo) {
  const id = commitIdOf(commit);
  if (!repo || S.repo !== repo || !id) return;
  // The name goes out as typed: the back end decides whether it is a valid tag name.
  const name = window.prompt("Tag name (at " + id.slice(0, 7) + "):");
  if (S.repo !== repo || !name) return;
  progress("Creating tag...");
  try {
    try {
      await invoke("create_lightweight_tag", { name, target: id, expectedRepo: repo });
    } catch (error) {
      if (S.repo === repo) toast("Tag failed: " + errorText(error), true);
      return;
    }
    if (S.repo !== repo) return;
    toast("Created tag " + name);
    await refreshAfterGitMutation(repo, "Creating tag " + name);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function showReflog() {
  const repo = S.repo;
  if (!repo) {
    toast("Open a repository first", true);
    return;
  }
  progress("Loading HEAD reflog...");
  try {
    const answered = await invoke("get_reflog", { limit: REFLOG_LIMIT, expectedRepo: repo });
    if (S.repo !== repo) return;
    const entries = Array.isArray(answered) ? answered : [];
    if (entries.length === 0) {
      toast("The HEAD reflog is empty", true);
      return;
    }
    const lines = entries.map((entry, index) => reflogLine(entry, index + 1));
    const choice = window.prompt(REFLOG_PROMPT + "\n\n" + lines.join("\n"), "1");
    if (S.repo !== repo || choice == null) return;
    const number = reflogChoice(choice, entries.length);
    if (number === null) {
      toast("Choose an entry number from 1 to " + entries.length + ".", true);
      return;
    }
    const entry = entries[number - 1];
    const id8 = String(entry.new_oid).slice(0, 8);
    const nameAnswer = window.prompt("Create a recovery branch at " + id8 + ":", "recovery/" + id8);
    if (S.repo !== repo || nameAnswer == null) return;
    const name = nameAnswer.trim();
    if (!name) return;
    await invoke("create_branch_at", { branchName: name, commitHash: entry.new_oid, expectedRepo: repo });
    if (S.repo !== repo) return;
    await Promise.all([
      reloadQuietly(loadBranches, "branches"),
      reloadQuietly(loadCommits, "commits"),
    ]);
    if (S.repo !== repo) return;
    toast("Recovered " + id8 + " as " + name);
  } catch (error) {
    if (S.repo === repo) toast("Could not recover reflog entry: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

// ---- Commit context menu ----

function showCommitContextMenu(event, commit) {
  event.preventDefault();
  const repo = S.repo;
  if (!repo || !commit) return;
  const menu = document.getElementById("ctx-menu");
  const items = document.getElementById("ctx-items");
  if (!menu || !items) return;
  const id = commitIdOf(commit);
  items.innerHTML = "";
  appendContextMenuItem(items, "Cherry-pick", () => cherryPickCommit(commit, repo));
  appendContextMenuItem(items, "Revert", () => revertCommit(commit, repo));
  appendContextMenuItem(items, "Create branch at this commit…", () => createBranchAtCommit(id, repo));
  appendContextMenuItem(items, "Reset current branch to this commit…", () => resetToCommit(id, repo));
  if (commit.is_head !== true) {
    appendContextMenuItem(items, "Interactive rebase onto this commit…", () => openInteractiveRebase(id, repo));
  }
  appendContextMenuItem(items, "Checkout commit", () => checkoutCommit(id, repo));
  appendContextMenuItem(items, "Create tag here", () => createTagAtCommit(id, repo));
  if (commit.is_head === true) {
    appendContextMenuSeparator(items);
    appendContextMenuItem(items, "Undo last commit", () => undoLastCommit(repo), { danger: true });
  }
  positionContextMenu(menu, event);
}

// ---- History rewriting: bisect, rebase editor, cherry-pick and revert ----

const BISECT_STEP_PROMPT =
  "Bisect is active. Enter G to mark good, B to mark bad, S to skip an untestable commit, or R to reset:";
const BISECT_STEP_CALLS = {
  g: { command: "bisect_mark", args: { good: true } },
  good: { command: "bisect_mark", args: { good: true } },
  b: { command: "bisect_mark", args: { good: false } },
  bad: { command: "bisect_mark", args: { good: false } },
  s: { command: "bisect_skip", args: {} },
  skip: { command: "bisect_skip", args: {} },
  r: { command: "bisect_reset", args: {} },
  reset: { command: "bisect_reset", args: {} },
};

// The command for a bisect step answer: {stop} when cancelled or blank, {command, args}, or {error}.
function bisectStepChoice(answer) {
  if (answer == null) return { stop: true };
  const word = String(answer).trim().toLowerCase();
  if (!word) return { stop: true };
  const call = Object.hasOwn(BISECT_STEP_CALLS, word) ? BISECT_STEP_CALLS[word] : null;
  if (!call) return { error: "Choose G (good), B (bad), S (skip), or R (reset)." };
  return { command: call.command, args: { ...call.args } };
}

// The last two non-empty lines of git's bisect answer, joined by a blank.
function bisectSummary(answer) {
  const text = typeof answer === "string" ? answer : "";
  const lines = text.split("\n").filter((line) => line.trim() !== "");
  return lines.slice(-2).join(" ") || "Bisect updated";
}

// The loaded HEAD commit node, or null.
function headCommitNode() {
  return (S.commits || []).find((commit) => commit && commit.is_head === true) || null;
}

// A trimmed prompt answer, or null when the dialog was cancelled or left blank.
function promptedRevision(question, suggestion) {
  const answer = window.prompt(question, suggestion);
  if (answer == null) return null;
  return answer.trim() || null;
}

async function handleBisect() {
  const repo = S.repo;
  if (!repo) {
    toast("Open a repository first", true);
    return;
  }
  try {
    const active = await invoke("bisect_status", { expectedRepo: repo });
    if (S.repo !== repo) return;
    progress(active ? "Updating bisect..." : "Starting bisect...");
    let call;
    if (active) {
      const choice = bisectStepChoice(window.prompt(BISECT_STEP_PROMPT, ""));
      if (S.repo !== repo || choice.stop) return;
      if (choice.error) {
        toast(choice.error, true);
        return;
      }
      call = choice;
    } else {
      const head = headCommitNode();
      const badRef = promptedRevision("Known bad commit or ref:", head && head.hash ? head.hash : "");
      if (S.repo !== repo || !badRef) return;
      const goodRef = promptedRevision("Known good commit or ref:", "");
      if (S.repo !== repo || !goodRef) return;
      call = { command: "bisect_start", args: { badRef, goodRef } };
    }
    const answer = await invoke(call.command, { ...call.args, expectedRepo: repo });
    if (S.repo !== repo) return;
    await Promise.all([
      reloadQuietly(loadBranches, "branches"),
      reloadQuietly(loadCommits, "commits"),
      reloadQuietly(loadStatus, "status"),
    ]);
    if (S.repo !== repo) return;
    toast(bisectSummary(answer));
  } catch (error) {
    if (S.repo !== repo) return;
    toast("Bisect failed: " + errorText(error), true);
    await refreshAfterFailedGitOperation(repo, "Bisect");
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

// Rebase editor: set together on each opening, kept until the next one.
let activeRebaseBase = null;
let activeRebaseOnto = null;
let activeRebaseRepo = null;
let activeRebaseBranch = null;
let activeRebaseHead = null;

const REBASE_ACTIONS = [
  ["pick", "Pick"],
  ["reword", "Reword"],
  ["squash", "Squash"],
  ["fixup", "Fixup"],
  ["drop", "Drop"],
];
const REBASE_CONFIRM =
  "Rewrite the current branch history with this rebase? The worktree must be clean. Conflicts pause " +
  "the operation until you resolve and stage them, continue, or abort.";

// The error text of a todo the page refuses, or null when it may be sent.
function rebasePlanError(operations) {
  const firstKept = operations.find((operation) => operation.action !== "drop");
  if (firstKept && (firstKept.action === "squash" || firstKept.action === "fixup")) {
    return "The first kept commit cannot be squashed or fixed up";
  }
  if (operations.some((operation) => operation.action === "reword" && !operation.message)) {
    return "Enter a non-empty message for every reworded commit";
  }
  return null;
}

// One operation as sent: the message only for a reword, trimmed.
function rebaseOperation(hash, action, messageText) {
  return {
    commit_hash: hash,
    action,
    message: action === "reword" ? String(messageText || "").trim() : null,
  };
}

function rebaseHelpText(baseHash) {
  return "Base " + String(baseHash).slice(0, 7) + ". Commits replay oldest first in the order shown; use the " +
    "arrows to reorder. Merge commits are omitted. Conflicts pause the rebase; resolve and stage them, then " +
    "use Continue Operation or Abort Operation. Keep the worktree clean, including untracked files.";
}

// The current local branch's full name and the HEAD commit id, or null when either is unknown.
function currentRebaseTip() {
  const branch = (S.branches || []).find((entry) => entry && entry.is_head && !entry.is_remote);
  const head = headCommitNode();
  if (!branch || !branch.full_name || !head || !head.hash) return null;
  return { branch: branch.full_name, head: head.hash };
}

function rebaseOrderButton(direction, shortHash) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "rebase-order-button";
  button.dataset.move = direction;
  button.textContent = direction === "up" ? "↑" : "↓";
  button.title = direction === "up" ? "Replay earlier" : "Replay later";
  button.setAttribute("aria-label", "Move " + shortHash + (direction === "up" ? " earlier" : " later"));
  button.addEventListener("click", () => moveRebaseRow(button.closest(".rebase-todo-row"), direction));
  return button;
}

function rebaseTodoRow(entry) {
  const shortHash = String(entry.short_hash || "");
  const row = document.createElement("div");
  row.className = "rebase-todo-row";
  row.dataset.hash = String(entry.hash);

  const commitCell = document.createElement("div");
  commitCell.className = "rebase-todo-commit";
  const hash = document.createElement("span");
  hash.className = "rebase-todo-hash";
  hash.textContent = shortHash;
  const message = document.createElement("span");
  message.className = "rebase-todo-message";
  message.textContent = String(entry.message || "");
  message.title = message.textContent;
  commitCell.append(rebaseOrderButton("up", shortHash), rebaseOrderButton("down", shortHash), hash, message);

  const action = document.createElement("select");
  action.className = "form-select rebase-action";
  for (const [value, label] of REBASE_ACTIONS) action.add(new Option(label, value, value === "pick", value === "pick"));

  const reword = document.createElement("input");
  reword.type = "text";
  reword.className = "rebase-reword hidden";
  reword.placeholder = "New commit message";
  reword.setAttribute("aria-label", "New message for " + shortHash);
  action.addEventListener("change", () => reword.classList.toggle("hidden", action.value !== "reword"));

  row.append(commitCell, action, reword);
  return row;
}

function moveRebaseRow(row, direction) {
  const list = row && row.parentElement;
  if (!list) return;
  if (direction === "up" && row.previousElementSibling) {
    list.insertBefore(row, row.previousElementSibling);
  } else if (direction === "down" && row.nextElementSibling) {
    list.insertBefore(row.nextElementSibling, row);
  }
  updateRebaseOrderControls(list);
}

function updateRebaseOrderControls(list) {
  if (!list) return;
  const rows = [...list.querySelectorAll(".rebase-todo-row")];
  rows.forEach((row, index) => {
    const up = row.querySelector('.rebase-order-button[data-move="up"]');
    const down = row.querySelector('.rebase-order-button[data-move="down"]');
    if (up) up.disabled = index === 0;
    if (down) down.disabled = index === rows.length - 1;
  });
}

// `ontoHash`, when given, is where the commits after the base replay (an interactive pull onto the
// upstream's tip); without it they replay onto the base. With nothing of the branch's own to
// replay, such a rebase moves the branch onto `ontoHash` without opening the editor.
async function openInteractiveRebase(baseHash, expectedRepo = S.repo, ontoHash = null) {
  if (!expectedRepo || S.repo !== expectedRepo) return;
  const tip = currentRebaseTip();
  if (!tip) {
    toast("Could not identify the current branch tip for the rebase", true);
    return;
  }
  progress("Loading rebase commits...");
  try {
    const args = { baseCommit: baseHash, expectedRepo };
    if (ontoHash) args.ontoCommit = ontoHash;
    const entries = await invoke("get_rebase_todo", args);
    if (S.repo !== expectedRepo) return;
    const now = currentRebaseTip();
    if (!now || now.branch !== tip.branch || now.head !== tip.head) {
      toast("The current branch or its tip changed while preparing the rebase; reopen the rebase editor", true);
      return;
    }
    const plan = { repo: expectedRepo, baseCommit: baseHash, ontoCommit: ontoHash, branch: tip.branch, head: tip.head };
    if (!Array.isArray(entries) || entries.length === 0) {
      if (ontoHash) await runInteractiveRebase(plan, []);
      else toast("There are no non-merge commits to rebase", true);
      return;
    }
    activeRebaseBase = baseHash;
    activeRebaseOnto = ontoHash;
    activeRebaseRepo = expectedRepo;
    activeRebaseBranch = tip.branch;
    activeRebaseHead = tip.head;
    const list = document.getElementById("rebase-todo-list");
    list.replaceChildren(...entries.map(rebaseTodoRow));
    set("rebase-todo-help", rebaseHelpText(ontoHash || baseHash));
    updateRebaseOrderControls(list);
    document.getElementById("btn-apply-rebase").onclick = () => applyInteractiveRebase();
    showModal("modal-rebase-todo");
  } catch (error) {
    if (S.repo === expectedRepo) toast("Could not prepare rebase: " + errorText(error), true);
  } finally {
    if (S.repo === expectedRepo) hideProgress();
  }
}

// The todo as the rows show it now, drops included.
function rebaseOperationsOnScreen() {
  const rows = document.querySelectorAll("#rebase-todo-list .rebase-todo-row");
  return [...rows].map((row) =>
    rebaseOperation(row.dataset.hash, row.querySelector(".rebase-action").value, row.querySelector(".rebase-reword").value));
}

async function applyInteractiveRebase() {
  const plan = {
    repo: activeRebaseRepo,
    baseCommit: activeRebaseBase,
    ontoCommit: activeRebaseOnto,
    branch: activeRebaseBranch,
    head: activeRebaseHead,
  };
  if (!plan.repo || !plan.branch || !plan.head || S.repo !== plan.repo) return;
  const operations = rebaseOperationsOnScreen();
  const refusal = rebasePlanError(operations);
  if (refusal) {
    toast(refusal, true);
    return;
  }
  if (!window.confirm(REBASE_CONFIRM) || S.repo !== plan.repo) return;
  await runInteractiveRebase(plan, operations);
}

// Sends the plan and reports the outcome: a conflict pause opens the first conflict.
async function runInteractiveRebase(plan, operations) {
  const repo = plan.repo;
  const args = {
    baseCommit: plan.baseCommit,
    operations,
    expectedBranch: plan.branch,
    expectedHead: plan.head,
    expectedRepo: repo,
  };
  if (plan.ontoCommit) args.ontoCommit = plan.ontoCommit;
  progress("Rebasing commits...");
  try {
    try {
      await invoke("interactive_rebase", args);
    } catch (error) {
      if (S.repo !== repo) return;
      const text = errorText(error);
      await refreshAfterFailedGitOperation(repo, "Interactive rebase");
      if (S.repo !== repo) return;
      if (isConflictStop(text)) {
        toast("Interactive rebase paused for conflict resolution", true);
        closeModals();
        openFirstConflict(repo);
      } else {
        toast("Interactive rebase failed: " + text, true);
      }
      return;
    }
    if (S.repo !== repo) return;
    closeModals();
    toast("Interactive rebase complete");
    await refreshAfterGitMutation(repo, "Interactive rebase");
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

// The mainline parent for a prompt answer: {stop} when cancelled, {mainline}, or {error}.
function mainlineChoice(answer, parentCount) {
  if (answer == null) return { stop: true };
  const number = parseInt(String(answer).trim(), 10);
  if (!Number.isInteger(number) || number < 1 || number > parentCount) {
    return { error: "Choose a parent number from 1 to " + parentCount + "." };
  }
  return { mainline: number };
}

// The mainline question followed by one numbered line per parent.
function mainlinePromptText(question, parents) {
  const lines = parents.map((parent, index) => index + 1 + ": " + String(parent).slice(0, 12));
  return question + "\n" + lines.join("\n");
}

const CHERRY_PICK_ACTION = {
  mainlineQuestion: "This is a merge commit. Select the mainline parent whose changes should be included:",
  confirmText: (id7, mainline) =>
    mainline == null ? "Cherry-pick commit " + id7 + "?" : "Cherry-pick commit " + id7 + " using mainline parent " + mainline + "?",
  progressText: "Cherry-picking...",
  command: "cherry_pick_commit",
  doneText: (id7) => "Cherry-picked " + id7,
  refreshLabel: (id7) => "Cherry-pick " + id7,
  failureLead: "Cherry-pick failed: ",
  failureLabel: "Cherry-pick",
};

const REVERT_ACTION = {
  mainlineQuestion: "This is a merge commit. Select the mainline parent to keep when reverting:",
  confirmText: (id7) => "Revert commit " + id7 + "? A new revert commit will be created.",
  progressText: "Reverting...",
  command: "revert_commit",
  doneText: (id7) => "Reverted " + id7,
  refreshLabel: (id7) => "Revert " + id7,
  failureLead: "Revert failed: ",
  failureLabel: "Revert",
};

// Cherry-pick or revert of one commit, asking for the mainline of a merge commit.
async function applyCommitOntoHead(action, commit, repo) {
  const id = commitIdOf(commit);
  if (!repo || S.repo !== repo || !id) return;
  const parents = commit && Array.isArray(commit.parents) ? commit.parents : [];
  let mainline = null;
  if (parents.length > 1) {
    const choice = mainlineChoice(window.prompt(mainlinePromptText(action.mainlineQuestion, parents), "1"), parents.length);
    if (S.repo !== repo || choice.stop) return;
    if (choice.error) {
      toast(choice.error, true);
      return;
    }
    mainline = choice.mainline;
  }
  const id7 = id.slice(0, 7);
  if (!window.confirm(action.confirmText(id7, mainline)) || S.repo !== repo) return;
  progress(action.progressText);
  try {
    try {
      await invoke(action.command, { commitHash: id, mainline, expectedRepo: repo });
    } catch (error) {
      if (S.repo !== repo) return;
      const text = errorText(error);
      toast(action.failureLead + text, true);
      await refreshAfterFailedGitOperation(repo, action.failureLabel);
      if (S.repo === repo && isConflictStop(text)) openFirstConflict(repo);
      return;
    }
    if (S.repo !== repo) return;
    toast(action.doneText(id7));
    await refreshAfterGitMutation(repo, action.refreshLabel(id7));
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

function cherryPickCommit(commit, repo = S.repo) {
  return applyCommitOntoHead(CHERRY_PICK_ACTION, commit, repo);
}

function revertCommit(commit, repo = S.repo) {
  return applyCommitOntoHead(REVERT_ACTION, commit, repo);
}
