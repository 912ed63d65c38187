// Submodules panel.
"use strict";

const SUBMODULE_STATES = {
  not_initialized: { icon: "./icons/actions/download.svg", label: "not initialized", rowClass: "sub-notinit" },
  unknown: { icon: "./icons/status/alert.svg", label: "status unknown", rowClass: "sub-unknown" },
  clean: { icon: "./icons/status/check.svg", label: "clean", rowClass: "sub-clean" },
  new_commits: { icon: "./icons/status/unstaged.svg", label: "new commits", rowClass: "sub-drift" },
  modified: { icon: "./icons/status/alert.svg", label: "modified", rowClass: "sub-dirty" },
};

const UNSAFE_SUBMODULE_PATH = "Unsafe submodule path; manage it in a terminal";

function submoduleStateMeta(state) {
  return Object.prototype.hasOwnProperty.call(SUBMODULE_STATES, state) ? SUBMODULE_STATES[state] : SUBMODULE_STATES.unknown;
}

// Whether the page offers actions for a submodule path: relative, plain parts, no ".git" part.
function isSafeSubmodulePath(value) {
  if (typeof value !== "string" || value === "") return false;
  if (/[\\\0\r\n]/.test(value) || value.startsWith("/") || /^[A-Za-z]:/.test(value)) return false;
  return value.split("/").every((part) => part !== "" && part !== "." && part !== ".." && part.toLowerCase() !== ".git");
}

function setSubmoduleCount(id, count) {
  const badge = document.getElementById(id);
  if (!badge) return;
  badge.textContent = String(count);
  badge.classList.toggle("hidden", count === 0);
}

async function loadSubmodules() {
  const ticket = startViewRequest("submodules");
  const repo = ticket.repo;
  const list = document.getElementById("submodule-list");
  if (!list) return;
  const stale = () => !ticket.isLatest();
  try {
    const submodules = await invoke("list_submodules", { expectedRepo: repo });
    if (stale()) return;
    S.submodules = submodules || [];
    renderSubmodules();
  } catch (error) {
    if (stale() || isSwitchCancellation(error)) return;
    if (errorText(error).includes("No repository loaded")) {
      S.submodules = [];
      renderSubmodules();
      return;
    }
    console.error("Failed to load submodules:", error);
    list.innerHTML = '<div class="empty-sm">Failed to load</div>';
  }
}

function renderSubmodules() {
  const submodules = S.submodules || [];
  setSubmoduleCount("sidebar-submodule-count", submodules.length);
  setSubmoduleCount("badge-submodules", submodules.length);
  const list = document.getElementById("submodule-list");
  if (!list) return;
  list.replaceChildren();
  if (submodules.length === 0) {
    list.innerHTML = '<div class="empty-sm">No submodules</div>';
    return;
  }
  const repo = S.repo;
  for (const submodule of submodules) list.appendChild(createSubmoduleEl(submodule, repo));
  initInlineIcons(list);
}

function makeSubmoduleButton(label, title, className, safe, onClick) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "btn-sm " + className;
  button.textContent = label;
  button.title = safe ? title : UNSAFE_SUBMODULE_PATH;
  button.disabled = !safe;
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    onClick();
  });
  return button;
}

function createSubmoduleEl(submodule, repo = S.repo) {
  const meta = submoduleStateMeta(submodule.state);
  const safe = isSafeSubmodulePath(submodule.path);
  const shortSha = submodule.head_sha ? submodule.head_sha.slice(0, 7) : "\u2014";
  const openable = submodule.state !== "not_initialized" && safe && Boolean(repo);

  const row = document.createElement("div");
  row.className = "submodule-item " + meta.rowClass + (openable ? " clickable" : "");
  row.dataset.path = submodule.path;
  let tooltip = submodule.path;
  if (submodule.url) tooltip += "\n" + submodule.url;
  if (submodule.status_error) tooltip += "\nStatus unavailable: " + submodule.status_error;
  if (!safe) tooltip += "\nUnsafe submodule path; actions are disabled";
  if (openable) tooltip += "\nClick to open in a tab";
  row.title = tooltip;

  row.innerHTML =
    `<div class="submodule-head"><img src="${escAttr(meta.icon)}" data-inline alt="">` +
    `<span class="submodule-name">${esc(submodule.name)}</span>` +
    (openable ? '<img class="submodule-open" src="./icons/actions/external.svg" data-inline alt="" title="Open in a tab">' : "") +
    "</div>" +
    `<div class="submodule-path"><span class="submodule-commit">${esc(shortSha)}</span> ` +
    `<span class="submodule-state">${esc(meta.label)}</span></div>`;
  const actions = document.createElement("div");
  actions.className = "submodule-actions";
  actions.append(
    makeSubmoduleButton("Update", "Update (init + recursive)", "submodule-update-btn", safe, () => updateSubmodule(submodule.path, repo)),
    makeSubmoduleButton("Remove", "Remove and stage this submodule", "submodule-remove-btn", safe, () => removeSubmodule(submodule.path, repo)),
  );
  row.appendChild(actions);
  if (openable) {
    row.addEventListener("click", () => {
      if (S.repo === repo) openRepo(repo + "/" + submodule.path, submodule.name, false);
    });
  }
  return row;
}

function reloadSubmodulesAndStatus() {
  return Promise.all([loadSubmodules(), loadStatus()]);
}

// Lines of the update answer that name an updated submodule.
function countUpdatedSubmodules(answer) {
  return String(answer || "").split("\n").filter((line) => line.trim() !== "").length;
}

async function runSubmoduleUpdate(path, expectedRepo = S.repo) {
  const repo = expectedRepo;
  if (!repo) return;
  progress("Updating " + (path || "all submodules") + "...");
  try {
    const answer = await invoke("submodule_update", { path: path || null, init: true, recursive: true, expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Updated " + countUpdatedSubmodules(answer) + " submodule(s)");
    await reloadSubmodulesAndStatus();
  } catch (error) {
    if (S.repo !== repo) return;
    await reloadSubmodulesAndStatus();
    if (S.repo === repo) toast("Submodule update failed: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

function updateSubmodule(path, repo = S.repo) {
  if (repo && S.repo === repo) return runSubmoduleUpdate(path, repo);
}

function updateAllSubmodules() {
  if (!S.repo) return;
  if (!S.submodules || S.submodules.length === 0) {
    toast("No submodules to update", true);
    return;
  }
  return runSubmoduleUpdate(null, S.repo);
}

async function addSubmodule() {
  const repo = S.repo;
  if (!repo) return;
  const urlAnswer = window.prompt("Submodule repository URL (HTTPS or SSH):", "");
  const url = urlAnswer === null ? "" : urlAnswer.trim();
  if (!url) return;
  const pathAnswer = window.prompt("Path inside this repository (for example: vendor/library):", "");
  const path = pathAnswer === null ? "" : pathAnswer.trim();
  if (!path) return;
  progress("Adding submodule " + path + "...");
  try {
    await invoke("submodule_add", { url, path, expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Added submodule " + path + "; stage and commit .gitmodules and the gitlink");
    await reloadSubmodulesAndStatus();
  } catch (error) {
    if (S.repo !== repo) return;
    await reloadSubmodulesAndStatus();
    if (S.repo === repo) toast("Submodule add failed: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function removeSubmodule(path, expectedRepo = S.repo) {
  const repo = expectedRepo;
  if (!repo || S.repo !== repo) return;
  const question = 'Remove submodule "' + path + '" and stage the gitlink and .gitmodules changes? ' +
    "Git will keep the local repository data under .git/modules. Modified submodule content will prevent removal.";
  if (!window.confirm(question)) return;
  progress("Removing submodule " + path + "...");
  try {
    await invoke("submodule_remove", { path, expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Removed and staged submodule " + path);
    await reloadSubmodulesAndStatus();
  } catch (error) {
    if (S.repo !== repo) return;
    await reloadSubmodulesAndStatus();
    if (S.repo === repo) toast("Submodule removal failed: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

document.addEventListener("DOMContentLoaded", () => {
  const bind = (id, handler) => {
    const button = document.getElementById(id);
    if (!button) return;
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      handler();
    });
  };
  bind("btn-add-submodule", addSubmodule);
  bind("btn-update-all-submodules", updateAllSubmodules);
});
