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
    if (typeof resetTerminalCwd === "function") resetTerminalCwd();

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
    if (typeof autoFetchOpenedRepository === "function") autoFetchOpenedRepository(S.repo);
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
    typeof loadBranches === "function" ? loadBranches() : null,
    typeof loadFetchRemoteMenu === "function" ? loadFetchRemoteMenu() : null,
    typeof loadCommits === "function" ? loadCommits() : null,
    typeof loadStatus === "function" ? loadStatus() : null,
    typeof loadTeam === "function" ? loadTeam() : null,
    typeof loadPullRequests === "function" ? loadPullRequests() : null,
    typeof loadIssues === "function" ? loadIssues() : null,
    typeof loadStashList === "function" ? loadStashList() : null,
    typeof loadTags === "function" ? loadTags() : null,
    typeof loadSubmodules === "function" ? loadSubmodules() : null,
    typeof loadWorktrees === "function" ? loadWorktrees() : null,
    filesOpen && typeof loadRepositoryFileTree === "function" ? loadRepositoryFileTree(true) : null,
  ]);
}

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
    await syncRefreshAfterSuccess(repo, "Deleting remote branch " + branch.name);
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
      typeof loadBranches === "function" ? loadBranches() : null,
      typeof loadCommits === "function" ? loadCommits() : null,
      typeof loadTags === "function" ? loadTags() : null,
    ]);
    if (S.repo === repo) toast("Auto-fetch complete");
  } catch (error) {
    if (S.repo === repo) toast("Auto-fetch failed: " + errorText(error), true);
  }
}

// ==== End of remote branch deletion and the fetch on opening ====
