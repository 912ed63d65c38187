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
    if (typeof closeNewTab === "function") closeNewTab();
    if (typeof renderRepoTabs === "function") renderRepoTabs();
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

// ---- Project actions: refresh helpers, folder choice, initialise, clone, foreground refresh ----

function filesPanelOpen() {
  const panel = document.getElementById("panel-files");
  return Boolean(panel) && !panel.classList.contains("collapsed");
}

// Runs each named view loader that exists, in parallel; rejects when one of them rejects.
function runViewLoaders(names) {
  const calls = names.map((name) => {
    const loader = globalThis[name];
    return typeof loader === "function" ? loader() : null;
  });
  if (filesPanelOpen() && typeof loadRepositoryFileTree === "function") calls.push(loadRepositoryFileTree(true));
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
  Promise.all(loaders.map((name) => (typeof globalThis[name] === "function" ? globalThis[name]() : null))).catch((error) => {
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
