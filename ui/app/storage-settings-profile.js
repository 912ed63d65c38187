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

// ==== Repository remotes editor ====

const REMOTE_URL_CREDENTIALS_HINT = ". Do not include credentials; use a Git credential helper, SSH agent, or Tolv sign-in.";

// The push URL offered for editing: a masked user part right after the scheme is dropped.
function remotePushUrlPrefill(pushUrl) {
  if (!pushUrl) return "";
  const masked = /^([a-z][a-z0-9+.-]*:\/\/)\*+@/i.exec(pushUrl);
  return masked ? masked[1] + pushUrl.slice(masked[0].length) : pushUrl;
}

// What a push-URL entry sends: undefined for nothing (cancelled, or still holding a mask),
// null to clear the override, otherwise the trimmed URL.
function remotePushUrlToSend(entry) {
  if (entry === null || entry === undefined) return undefined;
  const url = String(entry).trim();
  if (url === "") return null;
  if (url.includes("***")) return undefined;
  return url;
}

function makeRemoteEmptyState(text) {
  const block = document.createElement("div");
  block.className = "empty-state remote-empty-state";
  block.textContent = text;
  return block;
}

function makeRemoteAction(label, onClick, dangerous = false) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = dangerous ? "btn-sm btn-danger" : "btn-sm";
  button.textContent = label;
  button.addEventListener("click", onClick);
  return button;
}

function createRemoteRow(remote, repo) {
  const row = document.createElement("div");
  row.className = "remote-row";
  row.dataset.remote = remote.name;
  const info = document.createElement("div");
  info.className = "remote-row-info";
  const name = document.createElement("strong");
  name.className = "remote-row-name";
  name.textContent = remote.name;
  const fetchUrl = document.createElement("div");
  fetchUrl.className = "remote-row-url";
  fetchUrl.textContent = remote.url || "(no fetch URL)";
  fetchUrl.title = remote.url || "";
  info.append(name, fetchUrl);
  if (remote.push_url) {
    const pushUrl = document.createElement("div");
    pushUrl.className = "remote-row-url remote-row-push-url";
    pushUrl.textContent = "Push: " + remote.push_url;
    pushUrl.title = pushUrl.textContent;
    info.appendChild(pushUrl);
  }
  const actions = document.createElement("div");
  actions.className = "remote-row-actions";
  actions.append(
    makeRemoteAction("Rename", () => renameRemoteFromSettings(remote.name, repo)),
    makeRemoteAction("Change URL", () => changeRemoteUrlFromSettings(remote.name, repo)),
    makeRemoteAction(remote.push_url ? "Change Push URL" : "Set Push URL", () => changeRemotePushUrlFromSettings(remote, repo)),
    makeRemoteAction("Remove", () => removeRemoteFromSettings(remote.name, repo), true),
  );
  row.append(info, actions);
  return row;
}

async function loadRemotes() {
  const ticket = startViewRequest("remotes editor");
  const repo = ticket.repo;
  const list = document.getElementById("remote-settings-list");
  if (!list) return;
  const addButton = document.getElementById("btn-add-remote");
  if (!repo) {
    list.replaceChildren(makeRemoteEmptyState("Open a repository to manage remotes."));
    if (addButton) addButton.disabled = true;
    const fetchMenu = document.getElementById("fetch-remote-actions");
    if (fetchMenu) fetchMenu.replaceChildren();
    return;
  }
  if (addButton) addButton.disabled = false;
  list.replaceChildren(makeRemoteEmptyState("Loading remotes\u2026"));
  const stale = () => !ticket.isLatest();
  try {
    const remotes = await invoke("list_remotes", { expectedRepo: repo });
    if (stale()) return;
    await loadFetchRemoteMenu(remotes);
    if (stale()) return;
    if (!remotes || remotes.length === 0) {
      list.replaceChildren(makeRemoteEmptyState("No remotes configured."));
      return;
    }
    list.replaceChildren(...remotes.map((remote) => createRemoteRow(remote, repo)));
  } catch (error) {
    if (!isReportableLoadFailure(ticket, error)) return;
    list.replaceChildren(makeRemoteEmptyState("Could not load remotes: " + errorText(error)));
  }
}

// Reloads the editor (and the branch list when asked); false when the repository changed meanwhile.
async function reloadAfterRemoteChange(repo, withBranches) {
  await loadRemotes();
  if (S.repo !== repo) return false;
  if (withBranches) {
    await loadBranches();
    if (S.repo !== repo) return false;
  }
  return true;
}

// The fields are free for the next remote at the click; a failure puts what was sent back into
// them while they are still empty, and leaves alone what was typed since.
async function addRemoteFromSettings() {
  const repo = S.repo;
  const nameInput = document.getElementById("remote-name-input");
  const urlInput = document.getElementById("remote-url-input");
  const name = nameInput ? nameInput.value.trim() : "";
  const url = urlInput ? urlInput.value.trim() : "";
  if (!repo) {
    toast("Open a repository first", true);
    return;
  }
  if (!name || !url) {
    toast("Enter both a remote name and URL", true);
    return;
  }
  if (nameInput) nameInput.value = "";
  if (urlInput) urlInput.value = "";
  try {
    await invoke("add_remote", { name, url, expectedRepo: repo });
    if (S.repo !== repo) return;
    if (!(await reloadAfterRemoteChange(repo, true))) return;
    toast("Added remote " + name);
  } catch (error) {
    if (S.repo !== repo) return;
    const untouched = (!nameInput || nameInput.value.trim() === "") && (!urlInput || urlInput.value.trim() === "");
    if (untouched) {
      if (nameInput) nameInput.value = name;
      if (urlInput) urlInput.value = url;
    }
    toast("Failed to add remote: " + errorText(error), true);
  }
}

async function renameRemoteFromSettings(oldName, repo = S.repo) {
  if (!repo || S.repo !== repo) return;
  const answer = window.prompt("Rename remote " + oldName + ":", oldName);
  if (answer === null) return;
  const newName = answer.trim();
  if (!newName || newName === oldName) return;
  try {
    const problems = await invoke("rename_remote", { oldName, newName, expectedRepo: repo });
    if (S.repo !== repo) return;
    if (!(await reloadAfterRemoteChange(repo, true))) return;
    if (Array.isArray(problems) && problems.length > 0) {
      toast("Renamed remote " + oldName + " to " + newName + ", but some refspecs need attention: " + problems.join("; "), true);
    } else {
      toast("Renamed remote " + oldName + " to " + newName);
    }
  } catch (error) {
    if (S.repo === repo) toast("Failed to rename remote: " + errorText(error), true);
  }
}

async function changeRemoteUrlFromSettings(name, repo = S.repo) {
  if (!repo || S.repo !== repo) return;
  const answer = window.prompt("Enter the new fetch URL for " + name + REMOTE_URL_CREDENTIALS_HINT, "");
  if (answer === null) return;
  const url = answer.trim();
  if (!url) return;
  try {
    await invoke("set_remote_url", { name, url, expectedRepo: repo });
    if (S.repo !== repo) return;
    if (!(await reloadAfterRemoteChange(repo, false))) return;
    toast("Updated " + name + " fetch URL");
  } catch (error) {
    if (S.repo === repo) toast("Failed to update remote URL: " + errorText(error), true);
  }
}

async function changeRemotePushUrlFromSettings(remote, repo = S.repo) {
  if (!repo || S.repo !== repo) return;
  const question = remote.push_url
    ? "Enter the new push URL for " + remote.name + REMOTE_URL_CREDENTIALS_HINT + " Leave blank to use the fetch URL."
    : "Enter a dedicated push URL for " + remote.name + REMOTE_URL_CREDENTIALS_HINT + " Leave blank to keep using the fetch URL.";
  const entry = window.prompt(question, remotePushUrlPrefill(remote.push_url));
  if (entry === null) return;
  const url = remotePushUrlToSend(entry);
  // An entry still holding the mask changes nothing, and says so.
  if (url === undefined) {
    toast("Push URL for " + remote.name + " left unchanged");
    return;
  }
  try {
    await invoke("set_remote_push_url", { name: remote.name, url, expectedRepo: repo });
    if (S.repo !== repo) return;
    if (!(await reloadAfterRemoteChange(repo, false))) return;
    toast(url === null ? "Push URL override cleared for " + remote.name : "Updated " + remote.name + " push URL");
  } catch (error) {
    if (S.repo === repo) toast("Failed to update push URL: " + errorText(error), true);
  }
}

async function removeRemoteFromSettings(name, repo = S.repo) {
  if (!repo || S.repo !== repo) return;
  if (!window.confirm("Remove remote " + name + " from this repository?")) return;
  try {
    await invoke("remove_remote", { name, expectedRepo: repo });
    if (S.repo !== repo) return;
    if (!(await reloadAfterRemoteChange(repo, true))) return;
    toast("Removed remote " + name);
  } catch (error) {
    if (S.repo === repo) toast("Failed to remove remote: " + errorText(error), true);
  }
}

// ==== End of repository remotes editor ====

// ==== Git identity and the effective configuration ====

let gitConfigViewerEntries = [];

// The Git tab of the settings, the focus in the author name: where a refusal for want of an
// identity leads.
function openIdentitySettings() {
  showModal("modal-settings");
  switchSettingsTab("git");
  loadRemotes();
  updateGitConfigControls();
  const name = settingControl("setting-git-name");
  if (name) name.focus();
}

function updateGitConfigControls() {
  const scope = document.getElementById("git-config-scope");
  const apply = document.getElementById("btn-apply-git-identity");
  if (!scope || !apply) return;
  const local = scope.querySelector('option[value="local"]');
  if (local) local.disabled = !S.repo;
  if (!S.repo && scope.value === "local") scope.value = "global";
  apply.disabled = scope.value === "local" && !S.repo;
}

function gitConfigScopeIsGlobal() {
  const scope = document.getElementById("git-config-scope");
  return Boolean(scope) && scope.value === "global";
}

async function applyGitIdentityToConfig() {
  const name = val("setting-git-name").trim();
  const email = val("setting-git-email").trim();
  if (!name || !email) {
    toast("Enter both a default author name and email first.", true);
    return;
  }
  const global = gitConfigScopeIsGlobal();
  const repo = S.repo;
  if (!global && !repo) {
    toast("Open a repository to change repository-local Git config.", true);
    return;
  }
  if (global && !window.confirm("Apply this identity to your global Git config? It will affect all repositories that do not override it.")) return;
  const apply = document.getElementById("btn-apply-git-identity");
  if (apply) apply.disabled = true;
  progress(global ? "Updating global Git identity..." : "Updating repository Git identity...");
  let nameSaved = false;
  try {
    await invoke("set_git_config", { key: "user.name", value: name, global, expectedRepo: repo });
    nameSaved = true;
    if (!global && S.repo !== repo) return;
    await invoke("set_git_config", { key: "user.email", value: email, global, expectedRepo: repo });
    if (!global && S.repo !== repo) return;
    toast(global ? "Global Git identity updated" : "Repository Git identity updated");
  } catch (error) {
    toast((nameSaved ? "Git user.name was saved, but user.email failed: " : "Could not update Git identity: ") + errorText(error), true);
  } finally {
    hideProgress();
    updateGitConfigControls();
  }
}

async function removeGitIdentityFromConfig() {
  const global = gitConfigScopeIsGlobal();
  const repo = S.repo;
  if (!global && !repo) {
    toast("Open a repository to remove its local Git identity.", true);
    return;
  }
  const where = global ? "global Git config" : "this repository's Git config";
  if (!window.confirm("Remove user.name and user.email from " + where + "?")) return;
  if (!global && S.repo !== repo) return;
  const remove = document.getElementById("btn-remove-git-identity");
  if (remove) remove.disabled = true;
  progress(global ? "Removing global Git identity..." : "Removing repository Git identity...");
  const removed = [];
  try {
    for (const key of ["user.name", "user.email"]) {
      await invoke("unset_git_config", { key, global, expectedRepo: repo });
      if (!global && S.repo !== repo) return;
      removed.push(key);
    }
    toast(global
      ? "Global Git identity removed; lower-priority configuration may apply"
      : "Repository Git identity removed; global identity will apply when configured");
  } catch (error) {
    toast(removed.length > 0
      ? "Removed " + removed.join(" and ") + ", but could not finish removing the Git identity: " + errorText(error)
      : "Could not remove Git identity: " + errorText(error), true);
  } finally {
    hideProgress();
    if (remove) remove.disabled = false;
    updateGitConfigControls();
  }
}

async function loadGitConfigViewer() {
  const ticket = startViewRequest("git config viewer");
  const repo = ticket.repo;
  if (!document.getElementById("git-config-viewer-status")) return;
  set("git-config-viewer-status", "Loading effective Git configuration\u2026");
  const stale = () => !ticket.isLatest();
  try {
    const entries = await invoke("list_git_config", { expectedRepo: repo || "" });
    if (stale()) return;
    gitConfigViewerEntries = entries || [];
    renderGitConfigViewer();
  } catch (error) {
    if (stale() || isSwitchCancellation(error)) return;
    gitConfigViewerEntries = [];
    const list = document.getElementById("git-config-viewer-list");
    if (list) list.replaceChildren();
    set("git-config-viewer-status", "Could not load Git configuration: " + errorText(error));
  }
}

// The entries whose key, value and level contain the filter text.
function filterGitConfigEntries(entries, filterText) {
  const filter = String(filterText || "").trim().toLowerCase();
  if (!filter) return entries.slice();
  return entries.filter((entry) =>
    [entry.key, entry.value_is_redacted ? "[redacted]" : entry.value, entry.level].join(" ").toLowerCase().includes(filter));
}

function makeGitConfigRow(entry) {
  const row = document.createElement("div");
  row.className = "git-config-row";
  row.setAttribute("role", "listitem");
  const key = document.createElement("code");
  key.className = "git-config-key";
  key.textContent = entry.key;
  if (entry.key_is_redacted) key.title = "Credential-bearing config key redacted";
  const value = document.createElement("span");
  value.className = "git-config-value";
  value.textContent = entry.value_is_redacted ? "[redacted]" : entry.value;
  value.title = entry.value_is_redacted ? "Sensitive value redacted" : entry.value;
  const level = document.createElement("span");
  level.className = "git-config-level level-" + entry.level;
  level.textContent = entry.level;
  row.append(key, value, level);
  return row;
}

function renderGitConfigViewer() {
  const list = document.getElementById("git-config-viewer-list");
  const kept = filterGitConfigEntries(gitConfigViewerEntries, val("git-config-filter"));
  if (list) list.replaceChildren();
  if (kept.length === 0) {
    set("git-config-viewer-status", gitConfigViewerEntries.length > 0
      ? "No configuration entries match this filter."
      : "No Git configuration entries found.");
    return;
  }
  set("git-config-viewer-status", kept.length + " configuration entr" + (kept.length === 1 ? "y" : "ies"));
  if (list) list.replaceChildren(...kept.map(makeGitConfigRow));
}

function saveProfile() {
  try {
    const name = val("profile-name-input").trim();
    const email = val("profile-email-input").trim();
    if (!name || !email) {
      toast("Please enter both name and email", true);
      return;
    }
    const settings = JSON.parse(localStorage.getItem("tolv-settings") || "{}") || {};
    settings.gitName = name;
    settings.gitEmail = email;
    localStorage.setItem("tolv-profile", JSON.stringify({ name, email }));
    localStorage.setItem("tolv-settings", JSON.stringify(settings));
    const nameInput = document.getElementById("setting-git-name");
    const emailInput = document.getElementById("setting-git-email");
    if (nameInput) nameInput.value = name;
    if (emailInput) emailInput.value = email;
    toast("Profile saved");
    closeModals();
  } catch (error) {
    console.error("Failed to save profile:", error);
    toast("Failed to save profile", true);
  }
}

// ==== End of Git identity and the effective configuration ====
