// Repository tabs: one tab per saved repository and the New Tab pseudo-tab.
"use strict";

// The pseudo-tab is in the bar / its view is shown and its tab highlighted.
let newTabOpen = false;
let newTabViewing = false;

// The saved repositories as tabs: entries without a path are skipped, unreadable storage is empty.
function getSavedRepos() {
  try {
    const stored = JSON.parse(localStorage.getItem(SAVED_REPOS_KEY) || "[]");
    return Array.isArray(stored) ? stored.filter((repo) => repo && repo.path) : [];
  } catch (error) {
    return [];
  }
}

function lastPathSegment(path) {
  const parts = String(path).split("/").filter(Boolean);
  return parts.length ? parts[parts.length - 1] : String(path);
}

// What the tab bar shows, in order: the saved repositories, then the pseudo-tab when open.
function repoTabModels(savedRepos, activeRepo, tabOpen, tabViewing) {
  const active = activeRepo ? normalizePath(activeRepo) : null;
  const tabs = savedRepos.map((repo) => {
    const path = normalizePath(repo.path);
    return { path, name: repo.name || lastPathSegment(path), active: !tabViewing && path === active, isNew: false };
  });
  if (tabOpen) tabs.push({ path: null, name: "New Tab", active: tabViewing, isNew: true });
  return tabs;
}

function repoTabElement(tab) {
  const element = document.createElement("div");
  element.className = "repo-tab" + (tab.isNew ? " repo-tab-new" : "") + (tab.active ? " active" : "");
  if (!tab.isNew) {
    element.dataset.path = tab.path;
    element.title = tab.path;
  }
  const icon = tab.isNew ? "./icons/actions/plus.svg" : "./icons/status/repo.svg";
  element.innerHTML =
    '<img src="' + icon + '" alt="" class="repo-tab-icon" data-inline>' +
    '<span class="repo-tab-name">' + esc(tab.name) + "</span>" +
    '<button type="button" class="repo-tab-close" title="Close tab">×</button>';
  element.addEventListener("click", () => {
    if (tab.isNew) showNewTabView();
    else switchRepoTab(tab.path);
  });
  element.querySelector(".repo-tab-close").addEventListener("click", (event) => {
    event.stopPropagation();
    if (tab.isNew) closeNewTab();
    else removeRepoTab(tab.path);
  });
  return element;
}

function renderRepoTabs() {
  // The New Tab view shows nothing of a repository left open behind it: its crumb, counts,
  // changes and sidebar lists stay hidden.
  document.body.classList.toggle("newtab-over-repository", newTabViewing && Boolean(S.repo));
  const list = document.getElementById("repo-tabs-list");
  if (!list) return;
  list.replaceChildren();
  for (const tab of repoTabModels(getSavedRepos(), S.repo, newTabOpen, newTabViewing)) {
    list.appendChild(repoTabElement(tab));
  }
  initInlineIcons(list);
}

function setupRepoTabs() {
  const add = document.getElementById("btn-add-repo-tab");
  if (add) add.addEventListener("click", () => openNewRepoTab());
  renderRepoTabs();
}

// `takeFocus` false leaves the keyboard focus where it is.
function openNewRepoTab({ takeFocus = true } = {}) {
  showNewTabView({ takeFocus });
}

function showNewTabView({ takeFocus = true } = {}) {
  newTabOpen = true;
  newTabViewing = true;
  renderRepoTabs();
  setMainView("newtab");
  const search = document.getElementById("nt-search");
  if (search && takeFocus) search.focus();
}

function closeNewTab() {
  newTabOpen = false;
  if (newTabViewing) {
    newTabViewing = false;
    setMainView("graph");
  }
  renderRepoTabs();
}

function onLeaveNewTab() {
  if (!newTabViewing) return;
  newTabViewing = false;
  renderRepoTabs();
}

// Makes the saved repository at `path` the active one.
async function switchRepoTab(path) {
  const target = normalizePath(path);
  if (S.repo && normalizePath(S.repo) === target) {
    if (newTabViewing) {
      newTabViewing = false;
      renderRepoTabs();
      setMainView("graph");
    }
    return;
  }
  const requestId = ++S.repoInitializationSequence;
  const isLatest = () => requestId === S.repoInitializationSequence;
  newTabViewing = false;
  const previous = S.repo ? normalizePath(S.repo) : null;
  progress("Switching repository…");
  try {
    const info = await invoke("initialize_project", { path: target });
    if (!isLatest()) return;
    S.repo = normalizePath(info.path);
    resetActiveRepositoryState();
    setCurrentRepo(info.name);
    setCurrentBranch(info.git_branch);
    setMainView("graph");
    renderRepoTabs();
    resetTerminalCwd();
    await refreshAll();
    if (!isLatest()) return;
    renderRepoTabs();
    const stillSaved = getSavedRepos().some((repo) => normalizePath(repo.path) === previous);
    if (previous && previous !== S.repo && !stillSaved) unwatchClosedRepo(previous);
  } catch (error) {
    if (!isLatest()) return;
    console.error("Failed to switch repo:", error);
    const message = errorText(error);
    if (message === "Path does not exist") {
      toast("Repository path no longer exists: " + target, true);
      removeRepoTab(target);
    } else {
      toast("Could not open repository: " + message, true);
    }
  } finally {
    if (isLatest()) hideProgress();
  }
}

// Closes the tab of `path`, closing the repository in the back end when it was the last one open.
async function removeRepoTab(path) {
  const target = normalizePath(path);
  const wasActive = Boolean(S.repo) && normalizePath(S.repo) === target;
  const remaining = getSavedRepos().filter((repo) => normalizePath(repo.path) !== target);
  let closeRequest = null;
  if (wasActive && remaining.length === 0) {
    closeRequest = ++S.repoInitializationSequence;
    try {
      await invoke("close_project", { expectedPath: target });
    } catch (error) {
      if (closeRequest !== S.repoInitializationSequence) {
        storeSavedRepos(remaining);
        loadSavedRepos();
        renderRepoTabs();
        return;
      }
      toast("Could not close repository: " + errorText(error), true);
      return;
    }
  }
  storeSavedRepos(remaining);
  loadSavedRepos();
  if (closeRequest !== null && closeRequest === S.repoInitializationSequence) {
    S.repo = null;
    resetActiveRepositoryState();
    setCurrentRepo(null);
    setCurrentBranch(null);
    newTabOpen = true;
    newTabViewing = true;
    setMainView("newtab");
  }
  renderRepoTabs();
  if (wasActive && remaining.length > 0) switchRepoTab(remaining[0].path);
  else if (!wasActive) unwatchClosedRepo(target);
}

async function unwatchClosedRepo(path) {
  try {
    await invoke("unwatch_project", { path });
  } catch (error) {
    console.error("Could not stop watching closed repository:", error);
  }
}

document.addEventListener("DOMContentLoaded", setupRepoTabs);
