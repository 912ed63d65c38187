// Worktrees panel.
"use strict";

function setWorktreeCount(id, count) {
  const badge = document.getElementById(id);
  if (!badge) return;
  badge.textContent = String(count);
  badge.classList.toggle("hidden", count === 0);
}

async function loadWorktrees() {
  const ticket = startViewRequest("worktrees");
  const repo = ticket.repo;
  const list = document.getElementById("worktree-list");
  if (!list) return;
  const stale = () => !ticket.isLatest();
  try {
    const worktrees = await invoke("list_worktrees", { expectedRepo: repo });
    if (stale()) return;
    S.worktrees = worktrees || [];
    renderWorktrees();
  } catch (error) {
    if (stale() || isSwitchCancellation(error)) return;
    if (errorText(error).includes("No repository loaded")) {
      S.worktrees = [];
      renderWorktrees();
      return;
    }
    console.error("Failed to load worktrees:", error);
    list.innerHTML = '<div class="empty-sm">Failed to load worktrees</div>';
  }
}

function renderWorktrees() {
  const worktrees = S.worktrees || [];
  setWorktreeCount("sidebar-worktree-count", worktrees.length);
  setWorktreeCount("badge-worktrees", worktrees.length);
  const list = document.getElementById("worktree-list");
  if (!list) return;
  list.replaceChildren();
  if (worktrees.length === 0) {
    list.innerHTML = '<div class="empty-sm">No linked worktrees</div>';
    return;
  }
  const repo = S.repo;
  for (const worktree of worktrees) list.appendChild(createWorktreeRow(worktree, repo));
  initInlineIcons(list);
}

function makeWorktreeButton(label, title, onClick) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "btn-sm";
  button.textContent = label;
  button.title = title;
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    onClick();
  });
  return button;
}

function createWorktreeRow(worktree, repo) {
  const missing = !worktree.is_valid;
  const row = document.createElement("div");
  row.className = "worktree-item";
  if (missing) row.classList.add("worktree-missing");
  row.classList.add(worktree.is_current ? "worktree-current" : "clickable");
  let tooltip = worktree.path;
  if (worktree.lock_reason) tooltip += "\nLocked: " + worktree.lock_reason;
  else if (worktree.is_locked) tooltip += "\nLocked";
  row.title = tooltip;

  const head = document.createElement("div");
  head.className = "worktree-head";
  const icon = document.createElement("img");
  icon.src = missing ? "./icons/status/alert.svg" : "./icons/sidebar/branches.svg";
  icon.alt = "";
  icon.dataset.inline = "";
  const name = document.createElement("span");
  name.className = "worktree-name";
  name.textContent = worktree.name + (worktree.is_current ? " (current)" : "") + (worktree.is_locked ? " (locked)" : "");
  head.append(icon, name);
  const pathLine = document.createElement("div");
  pathLine.className = "worktree-path";
  pathLine.textContent = worktree.path;
  row.append(head, pathLine);

  if (!missing && !worktree.is_current) {
    row.addEventListener("click", () => {
      if (S.repo === repo) openRepo(worktree.path, worktree.name);
    });
  }
  const actions = document.createElement("div");
  actions.className = "worktree-actions";
  if (!worktree.is_current && (worktree.is_locked || worktree.is_valid)) {
    actions.appendChild(worktree.is_locked
      ? makeWorktreeButton("Unlock", "Unlock this worktree so it can be pruned or removed", () => setWorktreeLocked(worktree, false, repo))
      : makeWorktreeButton("Lock", "Lock this worktree to protect it from pruning", () => setWorktreeLocked(worktree, true, repo)));
  }
  if (!worktree.is_current && !worktree.is_locked && (worktree.is_valid || worktree.is_prunable)) {
    actions.appendChild(makeWorktreeButton("Remove", missing ? "Prune stale worktree registration" : "Remove clean worktree",
      () => removeWorktreeFromSidebar(worktree, repo)));
  }
  if (actions.childElementCount > 0) row.appendChild(actions);
  return row;
}

async function setWorktreeLocked(worktree, locked, repo) {
  if (!repo || S.repo !== repo) return;
  let reason = null;
  if (locked) {
    const answer = window.prompt("Lock reason for \u201c" + worktree.name + "\u201d (optional):", "");
    if (answer === null) return;
    reason = answer.trim() || null;
  }
  if (S.repo !== repo) return;
  try {
    await invoke("set_worktree_lock", { name: worktree.name, locked, reason, expectedRepo: repo });
    if (S.repo !== repo) return;
    await loadWorktrees();
    if (S.repo === repo) toast((locked ? "Locked" : "Unlocked") + " worktree " + worktree.name);
  } catch (error) {
    if (S.repo === repo) toast("Could not " + (locked ? "lock" : "unlock") + " worktree: " + errorText(error), true);
  }
}

async function removeWorktreeFromSidebar(worktree, repo) {
  if (!repo) return;
  const target = normalizePath(worktree.path);
  const openPaths = getSavedRepos().map((saved) => normalizePath(saved.path));
  if (target === normalizePath(S.repo || "") || openPaths.includes(target)) {
    toast("Close this worktree tab before removing it", true);
    return;
  }
  const question = worktree.is_valid
    ? "Remove the clean worktree \u201c" + worktree.name + "\u201d at:\n" + worktree.path + "\nand its directory? Its local branch will be kept."
    : "Prune the stale registration for \u201c" + worktree.name + "\u201d at:\n" + worktree.path + "? Filesystem contents will be left untouched.";
  if (!window.confirm(question) || S.repo !== repo) return;
  progress("Removing worktree...");
  try {
    await invoke("remove_worktree", { name: worktree.name, expectedRepo: repo });
    if (S.repo !== repo) return;
    await loadWorktrees();
    if (S.repo === repo) toast("Removed worktree " + worktree.name);
  } catch (error) {
    if (S.repo === repo) toast("Could not remove worktree: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

// The new worktree's folder: `name` inside the chosen folder, with the folder's own separator.
function worktreeDestination(folder, name) {
  const base = String(folder).replace(/[\\/]+$/, "");
  return base + (String(folder).includes("\\") ? "\\" : "/") + name;
}

async function createWorktreeFromSidebar() {
  const repo = S.repo;
  if (!repo) {
    toast("Open a repository first", true);
    return;
  }
  const nameAnswer = window.prompt("Worktree name (one directory name):", "");
  const name = nameAnswer === null ? "" : nameAnswer.trim();
  if (!name) return;
  const branchAnswer = window.prompt("Local branch to use (existing branch, or a new branch name):", "worktree/" + name);
  const branchName = branchAnswer === null ? "" : branchAnswer.trim();
  if (!branchName) return;
  let folder;
  try {
    folder = await invoke("pick_folder");
  } catch (error) {
    toast("Could not choose a worktree location: " + errorText(error), true);
    return;
  }
  if (!folder || S.repo !== repo) return;
  progress("Creating linked worktree...");
  try {
    const created = await invoke("create_worktree", {
      name, path: worktreeDestination(folder, name), branchName, expectedRepo: repo,
    });
    if (S.repo !== repo) return;
    await loadWorktrees();
    if (S.repo !== repo) return;
    toast("Created worktree " + created.name);
    await openRepo(created.path, created.name);
  } catch (error) {
    if (S.repo === repo) toast("Could not create worktree: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

document.addEventListener("DOMContentLoaded", () => {
  const button = document.getElementById("btn-new-worktree-sidebar");
  if (!button) return;
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    createWorktreeFromSidebar();
  });
});
