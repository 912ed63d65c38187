// Opening repositories, the shared refresh of every repository view, the breadcrumb and the
// new-branch dialog.
"use strict";

function setCurrentRepo(name) {
  set("crumb-repo", name || "—");
}

function setCurrentBranch(name) {
  set("sb-branch-name", name || "unknown");
  set("crumb-branch", name || "—");
}

// Opens the folder `path` as the active repository; resolves true when it was opened and is
// still the newest open, switch or close.
async function openRepo(path, name, save = true) {
  const requestId = ++S.repoInitializationSequence;
  const isLatest = () => requestId === S.repoInitializationSequence;
  progress("Opening repository...");
  try {
    let info;
    try {
      info = await invoke("initialize_project", { path });
    } catch (error) {
      if (!isLatest()) return false;
      console.error("Failed to open repository:", error);
      toast("Failed to open: " + errorText(error), true);
      return false;
    }
    if (!isLatest()) return false;

    S.repo = normalizePath(info.path);
    resetActiveRepositoryState();
    setCurrentRepo(info.name);
    setCurrentBranch(info.git_branch);
    setMainView("graph");
    resetTerminalCwd();

    if (info.git_branch) {
      addRepoToList(info.name, S.repo, true);
      if (save) saveRepo(info.name, S.repo);
    } else {
      console.warn("Not a git repository:", info.path);
      toast("Warning: Not a git repository", true);
    }

    try {
      await refreshAll();
    } catch (error) {
      console.error("Refresh after opening failed:", error);
      if (isLatest()) {
        toast("Opened " + info.name + ", but some repository views could not refresh: " + errorText(error), true);
      }
    }
    if (!isLatest()) return false;
    closeNewTab();
    renderRepoTabs();
    toast("Loaded " + info.name);
    autoFetchOpenedRepository(S.repo);
    return true;
  } finally {
    if (isLatest()) hideProgress();
  }
}

async function openRepoViaPicker() {
  let folder;
  try {
    folder = await invoke("pick_folder");
  } catch (error) {
    console.error("Folder picker failed:", error);
    toast("Folder picker unavailable", true);
    return;
  }
  if (folder) await openRepo(folder);
}

// Reloads every view of the active repository at once; rejects when one of them fails.
function refreshAll() {
  const filesPanel = document.getElementById("panel-files");
  const filesOpen = Boolean(filesPanel) && !filesPanel.classList.contains("collapsed");
  return Promise.all([
    loadBranches(),
    loadFetchRemoteMenu(),
    loadCommits(),
    loadStatus(),
    loadTeamIfShown(),
    loadPullRequests(),
    loadIssues(),
    loadStashList(),
    loadTags(),
    loadSubmodules(),
    loadWorktrees(),
    filesOpen ? loadRepositoryFileTree(true) : null,
  ]);
}

// ---- Project actions: refresh helpers, folder choice, initialise, clone, foreground refresh ----

function filesPanelOpen() {
  const panel = document.getElementById("panel-files");
  return Boolean(panel) && !panel.classList.contains("collapsed");
}

// Runs the named view loaders in parallel; rejects when one of them rejects.
function runViewLoaders(names) {
  const calls = names.map((name) => globalThis[name]());
  if (filesPanelOpen()) calls.push(loadRepositoryFileTree(true));
  return Promise.all(calls);
}

// Refresh after a successful Git operation; answers whether the views now show `expectedRepo`.
async function refreshAfterGitMutation(expectedRepo, operation, refresh = refreshAll) {
  if (S.repo !== expectedRepo) return false;
  try {
    await refresh();
    return S.repo === expectedRepo;
  } catch (error) {
    if (S.repo === expectedRepo) {
      console.error(operation + " refresh failed:", error);
      toast(operation + " succeeded, but some repository views could not refresh: " + errorText(error), true);
    }
    return false;
  }
}

async function refreshAfterFailedGitOperation(expectedRepo, operation) {
  if (S.repo !== expectedRepo) return;
  try {
    await runViewLoaders([
      "loadBranches", "loadFetchRemoteMenu", "loadCommits", "loadStatus",
      "loadStashList", "loadTags", "loadSubmodules", "loadWorktrees",
    ]);
  } catch (error) {
    if (S.repo === expectedRepo) console.error(operation + " failed and repository refresh was incomplete:", error);
  }
}

async function browseFolder(inputId) {
  try {
    const folder = await invoke("pick_folder");
    const input = document.getElementById(inputId);
    if (folder && input) input.value = folder;
  } catch (error) {
    console.error("Folder picker failed:", error);
    toast("Folder picker unavailable", true);
  }
}

async function doInitRepo() {
  const path = val("init-path");
  if (!path) {
    toast("Please enter a path", true);
    return;
  }
  closeModals();
  progress("Initializing...");
  try {
    await invoke("init_repository", { path });
    if (await openRepo(path)) toast("Repository initialized");
  } catch (error) {
    toast("Failed to initialize: " + errorText(error), true);
  } finally {
    hideProgress();
  }
}

async function doClone() {
  const url = val("clone-url");
  const destination = val("clone-path");
  if (!url || !destination) {
    toast("Please enter URL and path", true);
    return;
  }
  closeModals();
  progress("Cloning...");
  try {
    const folder = await invoke("clone_repository", { url, destination });
    if (await openRepo(folder)) toast("Repository cloned");
  } catch (error) {
    toast("Clone failed: " + errorText(error), true);
  } finally {
    hideProgress();
  }
}

const FOREGROUND_REFRESH_INTERVAL_MS = 5000;
const lastForegroundRefresh = { repo: null, time: 0 };

// Reloads the local Git views when the window comes back, at most every 5 s per repository.
function refreshGitStateOnForeground() {
  if (document.hidden || !S.repo) return;
  const repo = S.repo;
  const now = Date.now();
  if (lastForegroundRefresh.repo === repo && now - lastForegroundRefresh.time < FOREGROUND_REFRESH_INTERVAL_MS) return;
  lastForegroundRefresh.repo = repo;
  lastForegroundRefresh.time = now;
  const loaders = ["loadStatus", "loadBranches", "loadCommits", "loadTags", "loadStashList", "loadSubmodules", "loadWorktrees"];
  Promise.all(loaders.map((name) => globalThis[name]())).catch((error) => {
    if (S.repo === repo) console.error("Could not refresh repository state on foreground:", error);
  });
}

window.addEventListener("focus", refreshGitStateOnForeground);
document.addEventListener("visibilitychange", refreshGitStateOnForeground);

// The repository the new-branch dialog was opened for.
let branchModalRepo = null;

function showBranchModal() {
  branchModalRepo = S.repo;
  if (!S.repo) {
    toast("Open a repository first", true);
    return;
  }
  showModal("modal-branch");
}

// ---- Branch panel: the Local and Remote lists, the status-bar tracking state, the branch
// dialogs and the branch context menu ----

let branchCompareRequestSequence = 0;

async function loadBranches() {
  const ticket = startViewRequest("branches");
  const repo = ticket.repo;
  const isLatest = ticket.isLatest;
  const local = document.getElementById("local-branches");
  const remote = document.getElementById("remote-branches");
  if (S.branches.length === 0) {
    if (local) local.innerHTML = skelRowsHTML(4);
    if (remote) remote.innerHTML = skelRowsHTML(3);
  }
  try {
    const branches = await invoke("get_branches", { expectedRepo: repo });
    if (!isLatest()) return;
    S.branches = Array.isArray(branches) ? branches : [];
    renderBranches();
    const head = S.branches.find((branch) => branch.is_head);
    if (head) {
      const moved = S.branch !== head.name;
      S.branch = head.name;
      setCurrentBranch(head.name);
      showTrackingState(head);
      if (moved) followCheckout();
    }
  } catch (error) {
    if (!isReportableLoadFailure(ticket, error)) return;
    console.error("Failed to load branches:", error);
    if (local && local.querySelector(".skeleton")) local.innerHTML = '<div class="empty-sm">Failed to load</div>';
  }
}

// The current branch's ahead and behind counts in the status bar.
function showTrackingState(head) {
  const element = document.getElementById("sb-ahead-behind");
  if (!element) return;
  if (head.sync_error) {
    element.title = "Tracking status unavailable: " + head.sync_error;
    set("sb-ahead", "↑?");
    set("sb-behind", "↓?");
    element.classList.remove("hidden");
  } else if (head.ahead > 0 || head.behind > 0) {
    element.removeAttribute("title");
    set("sb-ahead", "↑" + head.ahead);
    set("sb-behind", "↓" + head.behind);
    element.classList.remove("hidden");
  } else {
    element.classList.add("hidden");
    element.removeAttribute("title");
  }
}

function setPanelBadge(id, count) {
  const badge = document.getElementById(id);
  if (!badge) return;
  badge.textContent = String(count);
  badge.classList.toggle("hidden", count === 0);
}

function renderBranches() {
  const local = document.getElementById("local-branches");
  const remote = document.getElementById("remote-branches");
  const branches = S.branches || [];
  const localEntries = branches.filter((branch) => !branch.is_remote);
  const remoteEntries = branches.filter((branch) => branch.is_remote);
  const fill = (list, entries, emptyText) => {
    if (!list) return;
    list.innerHTML = "";
    if (entries.length === 0) {
      list.innerHTML = '<div class="empty-sm">' + esc(emptyText) + "</div>";
      return;
    }
    for (const branch of entries) list.appendChild(createBranchEl(branch));
    initInlineIcons(list);
  };
  fill(local, localEntries, "No local branches");
  fill(remote, remoteEntries, "No remote branches");
  setPanelBadge("sidebar-branch-count", localEntries.length);
  setPanelBadge("sidebar-remote-count", remoteEntries.length);
  setPanelBadge("badge-local", localEntries.length);
  setPanelBadge("badge-remote", remoteEntries.length);
}

function createBranchEl(branch) {
  const repo = S.repo;
  const row = document.createElement("div");
  row.className = branch.is_head ? "branch-item current" : "branch-item";
  row.dataset.name = branch.name;
  const icon = branch.is_remote ? "./icons/actions/download.svg" : "./icons/sidebar/branches.svg";
  let html = '<img src="' + icon + '" data-inline alt=""><span class="b-name">' + esc(branch.name) + "</span>";
  if (!branch.is_remote) {
    if (branch.sync_error) {
      html += '<span class="branch-track" title="' + escAttr(branch.sync_error) +
        '" aria-label="Tracking status unavailable">?</span>';
    } else if (branch.ahead || branch.behind) {
      let counts = "";
      if (branch.ahead) counts += "↑" + branch.ahead;
      if (branch.behind) counts += "↓" + branch.behind;
      html += '<span class="branch-track">' + counts + "</span>";
    }
  }
  row.innerHTML = html;
  if (!branch.is_head) row.addEventListener("click", () => checkoutBranch(branch.name, branch.is_remote, repo));
  row.addEventListener("contextmenu", (event) => showBranchContextMenu(event, branch, repo));
  return row;
}

function filterBranches(text) {
  const needle = String(text == null ? "" : text).toLowerCase();
  for (const row of document.querySelectorAll("#local-branches .branch-item, #remote-branches .branch-item")) {
    const name = String(row.dataset.name || "").toLowerCase();
    row.classList.toggle("hidden", needle !== "" && !name.includes(needle));
  }
}

// Reloads every view after a Git change, reporting a failed reload.
async function checkoutBranch(name, isRemote = false, repo = S.repo) {
  if (!repo || S.repo !== repo) return;
  progress("Checking out " + name + "...");
  try {
    await invoke("checkout_branch", { branchName: name, isRemote: Boolean(isRemote), expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Switched to " + name);
    try {
      await refreshAll();
    } catch (refreshError) {
      console.error("Refresh after checkout failed:", refreshError);
      if (S.repo === repo) {
        toast("Switched to " + name + ", but some repository views could not refresh: " + errorText(refreshError), true);
      }
    }
  } catch (error) {
    if (S.repo !== repo) return;
    toast("Checkout failed: " + errorText(error), true);
    await refreshAfterFailedGitOperation(repo, "Branch checkout");
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function doCreateBranch() {
  const repo = branchModalRepo;
  if (!repo || S.repo !== repo) {
    toast("The active repository changed. Reopen the branch dialog and try again.", true);
    return;
  }
  const name = val("branch-name-input");
  const checkoutBox = document.getElementById("checkout-after-create");
  const checkout = Boolean(checkoutBox && checkoutBox.checked);
  if (!name) {
    toast("Please enter a branch name", true);
    return;
  }
  closeModals();
  progress("Creating branch...");
  let created = false;
  try {
    await invoke("create_branch", { branchName: name, expectedRepo: repo });
    if (S.repo !== repo) return;
    created = true;
    if (checkout) {
      await invoke("checkout_branch", { branchName: name, isRemote: false, expectedRepo: repo });
      if (S.repo !== repo) return;
    }
    await loadBranches();
    if (S.repo !== repo) return;
    toast("Created branch " + name);
  } catch (error) {
    if (S.repo !== repo) return;
    if (!created) {
      toast("Failed to create branch: " + errorText(error), true);
    } else {
      toast("Branch " + name + " was created, but checkout failed: " + errorText(error), true);
      await refreshAfterFailedGitOperation(repo, "Creating branch " + name);
    }
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

function showBranchContextMenu(event, branch, repo) {
  if (S.repo !== repo) return;
  event.preventDefault();
  event.stopPropagation();
  const menu = document.getElementById("ctx-menu");
  const items = document.getElementById("ctx-items");
  if (!menu || !items) return;
  items.innerHTML = "";
  appendContextMenuItem(items, branch.is_remote ? "Checkout as local branch" : "Checkout",
    () => checkoutBranch(branch.name, branch.is_remote, repo));
  if (!branch.is_head) appendContextMenuItem(items, "Compare with current branch", () => compareBranchWithCurrent(branch, repo));
  appendContextMenuItem(items, "Merge into current", () => mergeBranch(branch.name, repo));
  appendContextMenuSeparator(items);
  if (branch.is_remote) {
    appendContextMenuItem(items, "Delete remote branch…", () => deleteRemoteBranch(branch, repo), { danger: true });
  } else {
    appendContextMenuItem(items, "Rename", () => renameBranch(branch.name, repo));
    appendContextMenuItem(items, "Set upstream…", () => chooseBranchUpstream(branch, repo));
    if (branch.upstream) appendContextMenuItem(items, "Unset upstream", () => updateBranchUpstream(branch, null, repo));
    appendContextMenuItem(items, "Delete", () => deleteBranch(branch.name, false, repo), { danger: true });
  }
  positionContextMenu(menu, event);
}

async function compareBranchWithCurrent(branch, repo) {
  const request = ++branchCompareRequestSequence;
  const current = (S.branches || []).find((entry) => entry.is_head);
  // A detached HEAD is listed as "HEAD" with the name refs/heads/HEAD, which no reference has.
  const fromRef = current && current.name !== "HEAD" ? current.full_name : "HEAD";
  set("branch-compare-title", "Branch comparison");
  set("branch-compare-subtitle", (current ? current.name : "HEAD") + " → " + branch.name);
  set("branch-compare-content", "Loading comparison…");
  showModal("modal-branch-compare");
  const content = document.getElementById("branch-compare-content");
  try {
    const diffs = await invoke("get_ref_diff", { fromRef, toRef: branch.full_name, expectedRepo: repo });
    if (request !== branchCompareRequestSequence || S.repo !== repo || !content) return;
    content.innerHTML = "";
    if (!Array.isArray(diffs) || diffs.length === 0) {
      content.textContent = "These branches have identical trees.";
      return;
    }
    for (const diff of diffs) {
      if (S.diffDisplayMode === "split" && !diff.is_binary) renderSplitDiff(diff, content);
      else renderUnifiedDiff(diff, content);
    }
  } catch (error) {
    if (request !== branchCompareRequestSequence || S.repo !== repo || !content) return;
    content.textContent = "Could not compare branches: " + errorText(error);
  }
}

async function chooseBranchUpstream(branch, repo) {
  const candidates = (S.branches || []).filter((entry) => entry.is_remote);
  if (candidates.length === 0) {
    toast("Fetch remote branches before setting an upstream", true);
    return;
  }
  const answer = window.prompt(
    "Choose an upstream from the fetched remote branches:\n" + candidates.map((entry) => entry.name).join("\n"),
    branch.upstream || "");
  if (answer === null || S.repo !== repo) return;
  const chosen = candidates.find((entry) => entry.name === answer.trim());
  if (!chosen) {
    toast("Choose one of the listed remote branches", true);
    return;
  }
  await updateBranchUpstream(branch, chosen.full_name, repo);
}

async function updateBranchUpstream(branch, upstreamRef, repo) {
  try {
    await invoke("set_branch_upstream", { branchName: branch.name, upstreamRef, expectedRepo: repo });
    if (S.repo !== repo) return;
    await loadBranches();
    if (S.repo !== repo) return;
    toast(upstreamRef ? "Upstream set to " + branch.name + "'s selected remote branch" : "Upstream removed from " + branch.name);
  } catch (error) {
    if (S.repo === repo) toast("Could not update upstream: " + errorText(error), true);
  }
}

async function renameBranch(oldName, repo) {
  const newName = window.prompt("Rename branch", oldName);
  if (newName === null || !newName.trim() || newName.trim() === oldName || S.repo !== repo) return;
  progress("Renaming " + oldName + "...");
  try {
    await invoke("rename_branch", { oldName, newName: newName.trim(), expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Renamed " + oldName + " to " + newName.trim());
    await refreshAfterGitMutation(repo, "Renaming branch " + oldName);
  } catch (error) {
    if (S.repo === repo) toast("Rename failed: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

// A failure that stopped at conflicts: the back end's messages for such stops name them.
function isConflictStop(errorMessage) {
  return String(errorMessage).toLowerCase().includes("conflict");
}

// The merge mode for a prompt answer: {stop} when cancelled, {mode}, or {error}.
function mergeModeChoice(answer) {
  if (answer == null) return { stop: true };
  const mode = String(answer).trim().toLowerCase();
  if (!["ff", "no-ff", "squash"].includes(mode)) return { error: 'Enter "ff", "no-ff", or "squash" to choose a merge mode.' };
  return { mode };
}

async function mergeBranch(name, repo = S.repo) {
  if (!repo || S.repo !== repo) return;
  const choice = mergeModeChoice(window.prompt("Choose how to merge " + name + ': enter "ff" to fast-forward when possible, ' +
    '"no-ff" to always record a merge commit, or "squash" to stage one combined change without a merge commit.', "ff"));
  if (S.repo !== repo || choice.stop) return;
  if (choice.error) {
    toast(choice.error, true);
    return;
  }
  const mode = choice.mode;
  progress("Merging " + name + "...");
  try {
    await invoke("merge_branch", { branchName: name, noFf: mode === "no-ff", squash: mode === "squash", expectedRepo: repo });
    if (S.repo !== repo) return;
    toast(mode === "squash"
      ? "Squash merge prepared from " + name + "; review the staged changes and commit them"
      : "Merged " + name);
    await refreshAfterGitMutation(repo, "Merging " + name);
  } catch (error) {
    if (S.repo !== repo) return;
    const conflict = isConflictStop(errorText(error));
    if (mode === "squash" && conflict) {
      toast("Squash merge has conflicts. Resolve and stage them, then create a normal commit.", true);
    } else {
      toast("Merge failed: " + errorText(error), true);
    }
    await refreshAfterFailedGitOperation(repo, "Merge " + name);
    if (conflict && S.repo === repo) openFirstConflict(repo);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function deleteBranch(name, force = false, repo = S.repo) {
  if (!force && !window.confirm('Delete branch "' + name + '"?')) return;
  if (S.repo !== repo) return;
  progress("Deleting branch...");
  let retryWithForce = false;
  try {
    await invoke("delete_branch", { branchName: name, force: Boolean(force), expectedRepo: repo });
    if (S.repo !== repo) return;
    await loadBranches();
    if (S.repo !== repo) return;
    toast("Deleted " + name);
  } catch (error) {
    if (S.repo !== repo) return;
    const text = errorText(error);
    if (!force && text.includes("not fully merged")) {
      retryWithForce = window.confirm('Branch "' + name + '" is not fully merged.\nForce delete it anyway?');
    } else {
      toast("Delete failed: " + text, true);
    }
  } finally {
    if (S.repo === repo) hideProgress();
  }
  if (retryWithForce && S.repo === repo) await deleteBranch(name, true, repo);
}

// ==== Remote branch deletion and the fetch on opening ====

async function deleteRemoteBranch(branch, repo = S.repo) {
  if (!repo || S.repo !== repo) return;
  const question = 'Delete remote branch "' + branch.name +
    '"? Collaborators may have local copies, and this cannot be undone from the remote.';
  if (!window.confirm(question) || S.repo !== repo) return;
  progress("Deleting remote branch " + branch.name + "...");
  try {
    await invoke("delete_remote_branch", { remoteRef: branch.full_name, expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Deleted remote branch " + branch.name);
    await refreshAfterGitMutation(repo, "Deleting remote branch " + branch.name);
  } catch (error) {
    if (S.repo !== repo) return;
    const text = errorText(error);
    // The remote may have accepted the deletion already.
    try {
      await refreshAll();
    } catch (refreshError) {
      console.warn("Refresh after remote branch deletion failed:", refreshError);
    }
    if (S.repo !== repo) return;
    if (text.includes("Remote branch was deleted, but")) toast("Remote branch was deleted, but local cleanup failed: " + text, true);
    else toast("Remote branch deletion failed: " + text, true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function autoFetchOpenedRepository(repo) {
  let settings;
  try {
    settings = JSON.parse(localStorage.getItem("tolv-settings") || "{}") || {};
  } catch (error) {
    console.warn("Could not read auto-fetch preference:", error);
    return;
  }
  if (settings.autoFetch === false || !repo || S.repo !== repo) return;
  try {
    const remotes = await invoke("list_remotes", { expectedRepo: repo });
    if (!remotes || remotes.length === 0 || S.repo !== repo) return;
    await invoke("fetch", { remoteName: null, expectedRepo: repo });
    if (S.repo !== repo) return;
    await Promise.all([
      loadBranches(),
      loadCommits(),
      loadTags(),
    ]);
    if (S.repo === repo) toast("Auto-fetch complete");
  } catch (error) {
    if (S.repo === repo) toast("Auto-fetch failed: " + errorText(error), true);
  }
}

// ==== End of remote branch deletion and the fetch on opening ====
