// The Settings dialog and the saved repositories.
"use strict";

// ---- Settings ----

const SETTINGS_KEY = "tolv-settings";
const DEFAULT_FONT_SIZE = "13";
const DEFAULT_AI_MODEL = "deepseek-coder:6.7b";

function settingControl(id) {
  return document.getElementById(id);
}

function applyFontSize(size) {
  document.documentElement.style.fontSize = size + "px";
}

function switchSettingsTab(tab) {
  for (const button of document.querySelectorAll(".settings-tab")) {
    button.classList.toggle("active", button.dataset.tab === tab);
  }
  for (const panel of document.querySelectorAll(".settings-panel")) {
    panel.classList.toggle("active", panel.id === "settings-" + tab);
  }
}

function loadSettings() {
  let settings;
  try {
    settings = JSON.parse(localStorage.getItem(SETTINGS_KEY) || "{}") || {};
  } catch (error) {
    console.error("Failed to load settings:", error);
    return;
  }
  const putText = (id, value) => {
    const control = settingControl(id);
    if (control && value) control.value = value;
  };
  const putCheck = (id, value) => {
    const control = settingControl(id);
    if (control && value !== undefined) control.checked = Boolean(value);
  };
  if (settings.fontSize) {
    putText("setting-font-size", settings.fontSize);
    applyFontSize(settings.fontSize);
  }
  putText("setting-git-name", settings.gitName);
  putText("setting-git-email", settings.gitEmail);
  putText("setting-ai-model", settings.aiModel);
  putCheck("setting-ai-enabled", settings.aiEnabled);
  putCheck("setting-auto-fetch", settings.autoFetch);
  putCheck("setting-confirm-discard", settings.confirmDiscard);
}

function saveSettings() {
  try {
    const text = (id) => settingControl(id).value;
    const checked = (id) => settingControl(id).checked;
    const settings = {
      fontSize: text("setting-font-size"),
      gitName: text("setting-git-name"),
      gitEmail: text("setting-git-email"),
      aiModel: text("setting-ai-model"),
      aiEnabled: checked("setting-ai-enabled"),
      autoFetch: checked("setting-auto-fetch"),
      confirmDiscard: checked("setting-confirm-discard"),
    };
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
    applyFontSize(settings.fontSize);
    toast("Settings saved");
    closeModals();
  } catch (error) {
    console.error(error);
    toast("Failed to save settings", true);
  }
}

function resetSettings() {
  if (!window.confirm("Reset all settings to defaults?")) return;
  try {
    localStorage.removeItem(SETTINGS_KEY);
  } catch (error) {
    console.error("Could not remove settings:", error);
  }
  const put = (id, field, value) => {
    const control = settingControl(id);
    if (control) control[field] = value;
  };
  put("setting-font-size", "value", DEFAULT_FONT_SIZE);
  put("setting-git-name", "value", "");
  put("setting-git-email", "value", "");
  put("setting-ai-model", "value", DEFAULT_AI_MODEL);
  put("setting-ai-enabled", "checked", true);
  put("setting-auto-fetch", "checked", true);
  put("setting-confirm-discard", "checked", true);
  applyFontSize(DEFAULT_FONT_SIZE);
  toast("Settings reset to defaults");
}

// ---- Saved repositories ----

const SAVED_REPOS_KEY = "tolv-repos";
const MAX_SAVED_REPOS = 20;

function normalizePath(p) {
  if (typeof p !== "string" || p === "") return p;
  const trimmed = p.replace(/\\/g, "/").replace(/\/+$/, "");
  return trimmed === "" ? "/" : trimmed;
}

// The saved list with {name, path} saved: replaced in place when listed, else put first, at most 20.
function withSavedRepo(list, name, path) {
  const entry = { name, path };
  const index = list.findIndex((repo) => repo && normalizePath(repo.path) === path);
  if (index >= 0) return list.map((repo, i) => (i === index ? entry : repo));
  return [entry, ...list].slice(0, MAX_SAVED_REPOS);
}

// Stored entries worth keeping: a real path and name, each path once, paths normalised.
function cleanSavedRepos(list) {
  const kept = [];
  const seen = new Set();
  for (const repo of Array.isArray(list) ? list : []) {
    if (!repo || typeof repo.path !== "string") continue;
    const path = normalizePath(repo.path);
    if (!path || path === "." || path === "/") continue;
    if (!repo.name || repo.name === "Unknown") continue;
    if (seen.has(path)) continue;
    seen.add(path);
    kept.push({ name: repo.name, path });
  }
  return kept;
}

function storeSavedRepos(list) {
  try {
    localStorage.setItem(SAVED_REPOS_KEY, JSON.stringify(list));
  } catch (error) {
    console.error("Could not store saved repositories:", error);
  }
}

function saveRepo(name, path) {
  const normalized = normalizePath(path);
  if (!normalized || !name) {
    console.warn("Not saving a repository without name or path:", name, path);
    return;
  }
  let list;
  try {
    list = JSON.parse(localStorage.getItem(SAVED_REPOS_KEY) || "[]");
    if (!Array.isArray(list)) throw new Error("saved repositories are not a list");
  } catch (error) {
    console.error("Could not read saved repositories:", error);
    return;
  }
  storeSavedRepos(withSavedRepo(list, name, normalized));
}

function loadSavedRepos() {
  let repos = [];
  try {
    const stored = JSON.parse(localStorage.getItem(SAVED_REPOS_KEY) || "[]");
    if (!Array.isArray(stored)) throw new Error("saved repositories are not a list");
    repos = cleanSavedRepos(stored);
    if (JSON.stringify(repos) !== JSON.stringify(stored)) storeSavedRepos(repos);
  } catch (error) {
    console.error("Could not read saved repositories:", error);
    repos = [];
  }
  const list = document.getElementById("repo-dropdown-list");
  if (list) {
    list.replaceChildren();
    if (repos.length === 0) {
      const empty = document.createElement("div");
      empty.className = "tb-repo-empty";
      empty.textContent = "No repositories";
      list.appendChild(empty);
    } else {
      const active = S.repo ? normalizePath(S.repo) : null;
      for (const repo of repos) addRepoToList(repo.name, repo.path, repo.path === active);
    }
  }
  if (document.getElementById("repo-tabs-list")) renderRepoTabs();
}

function addRepoToList(name, path, isActive = false) {
  const normalized = normalizePath(path);
  if (!normalized) {
    console.warn("Repository without a path not listed:", name);
    return;
  }
  const list = document.getElementById("repo-dropdown-list");
  if (!list) return;
  for (const empty of list.querySelectorAll(".tb-repo-empty")) empty.remove();
  const items = Array.from(list.querySelectorAll(".tb-repo-item"));
  const existing = items.find((item) => item.dataset.path === normalized);
  if (existing) {
    existing.classList.toggle("active", isActive);
    if (isActive) for (const item of items) if (item !== existing) item.classList.remove("active");
    if (name) existing.querySelector(".tb-repo-name").textContent = name;
    return;
  }
  const item = document.createElement("div");
  item.className = isActive ? "tb-repo-item active" : "tb-repo-item";
  item.dataset.path = normalized;
  item.title = normalized;
  const icon = document.createElement("img");
  icon.src = "./icons/actions/open.svg";
  icon.alt = "";
  icon.className = "tb-repo-icon";
  icon.setAttribute("data-inline", "");
  const text = document.createElement("div");
  text.className = "tb-repo-text";
  const nameEl = document.createElement("span");
  nameEl.className = "tb-repo-name";
  nameEl.textContent = name || "Unknown";
  const pathEl = document.createElement("span");
  pathEl.className = "tb-repo-path";
  pathEl.textContent = normalized;
  text.append(nameEl, pathEl);
  item.append(icon, text);
  list.appendChild(item);
  inlineIcon(icon);
}

// ---- File-change events ----

const FILE_CHANGE_QUIET_MS = 500;
const IGNORED_FILE_CHANGE_COMPONENTS = new Set([
  ".git", "node_modules", "__pycache__", ".venv", "venv", "target", "dist", "build", ".idea", ".vscode",
]);
const GIT_METADATA_NAMES = new Set(["HEAD", "packed-refs", "MERGE_HEAD", "ORIG_HEAD", "COMMIT_EDITMSG"]);

// Batches waiting for the quiet time, the repository they belong to, and the pending timer.
const fileChangeBatch = { events: [], repo: null, timer: null };

function setupFileChangeListener() {
  listen("file-changes", (event) => {
    const payload = event && event.payload ? event.payload : {};
    const project = normalizePath(payload.project_path);
    if (!project || typeof project !== "string" || !S.repo || project !== normalizePath(S.repo)) return;
    if (fileChangeBatch.repo !== project) {
      fileChangeBatch.events = [];
      fileChangeBatch.repo = project;
    }
    if (Array.isArray(payload.events)) fileChangeBatch.events.push(...payload.events);
    if (fileChangeBatch.timer !== null) clearTimeout(fileChangeBatch.timer);
    fileChangeBatch.timer = setTimeout(() => {
      fileChangeBatch.timer = null;
      handleFileChanges(project);
    }, FILE_CHANGE_QUIET_MS);
  }).catch((error) => console.error("Could not listen for file changes:", error));
}

// The part of a path after its last "/.git/", or null outside Git's folder.
function gitFolderRest(path) {
  const marker = "/.git/";
  const at = path.lastIndexOf(marker);
  return at < 0 ? null : path.slice(at + marker.length);
}

// What a set of file-change events asks the page to reload.
function classifyFileChanges(events) {
  let gitMetadata = false;
  let rescan = false;
  let gitIndex = false;
  const relevant = [];
  for (const event of events) {
    if (!event) continue;
    const path = String(event.path == null ? "" : event.path).replace(/\\/g, "/");
    const rest = gitFolderRest(path);
    if (rest !== null && (GIT_METADATA_NAMES.has(rest) || rest.startsWith("refs/"))) gitMetadata = true;
    const lowerRest = gitFolderRest(path.toLowerCase());
    if (lowerRest === "index" || lowerRest === "index.lock") gitIndex = true;
    const isRescan = Boolean(event.metadata) && event.metadata.rescan === "true";
    if (isRescan) rescan = true;
    const ignored = path.split("/").some((part) => IGNORED_FILE_CHANGE_COMPONENTS.has(part.toLowerCase()));
    if (!isRescan && !ignored) relevant.push(path);
  }
  return { gitMetadata, rescan, gitIndex, relevant };
}

function runPageLoader(name, ...args) {
  const loader = globalThis[name];
  if (typeof loader !== "function") return;
  Promise.resolve()
    .then(() => loader(...args))
    .catch((error) => console.error("Reload after file changes failed (" + name + "):", error));
}

function handleFileChanges(expectedRepo) {
  if (fileChangeBatch.events.length === 0) return;
  const active = S.repo ? normalizePath(S.repo) : null;
  if (!expectedRepo || expectedRepo !== active || expectedRepo !== fileChangeBatch.repo) {
    fileChangeBatch.events = [];
    fileChangeBatch.repo = null;
    return;
  }
  const changes = classifyFileChanges(fileChangeBatch.events);
  fileChangeBatch.events = [];
  fileChangeBatch.repo = null;

  // Each view is reloaded at most once per handled batch.
  const reload = new Set();
  if (changes.rescan) {
    reload.add("loadStatus").add("loadCommits").add("loadBranches").add("tree");
    if (S.selectedFile) reload.add("refreshSelectedFile");
  } else if (changes.gitMetadata) {
    reload.add("loadCommits").add("loadBranches");
  }
  if (changes.gitIndex && !changes.rescan) reload.add("loadStatus");
  if (changes.relevant.length > 0) {
    reload.add("loadStatus").add("tree");
    const selected = S.selectedFile && S.selectedFile.path ? active + "/" + S.selectedFile.path : null;
    if (selected && changes.relevant.includes(selected)) reload.add("refreshSelectedFile");
  }

  for (const name of ["loadStatus", "loadCommits", "loadBranches", "refreshSelectedFile"]) {
    if (reload.has(name)) runPageLoader(name);
  }
  if (reload.has("tree") && filesPanelOpen()) runPageLoader("loadRepositoryFileTree", true);
}

// ---- External terminal ----

async function openTerminal() {
  const expected = S.repo;
  if (!expected) {
    toast("Open a repository first", true);
    return;
  }
  try {
    await invoke("open_external_terminal", { expectedRepo: expected });
    if (S.repo !== expected) return;
    toast("Terminal opened");
  } catch (error) {
    if (S.repo !== expected) return;
    console.error("Failed to open terminal:", error);
    toast("Failed to open terminal. Install the app for full access.", true);
  }
}
