// Repository file tree and file preview.
"use strict";

let repositoryFileTreeRepo = null;
let repositoryFileTreeEpoch = 0;
let repositoryFileTreeEntries = new Map();
let repositoryFileTreeExpanded = new Set(["."]);
let repositoryFileTreeLoading = new Set();
let repositoryFilePreviewSequence = 0;

const PREVIEW_MAX_LINES = 1000;
const UNSUPPORTED_PATH_TITLE = "This path contains non-UTF-8 characters and cannot be opened safely";

function repositoryFileLoadKey(epoch, directory) {
  return epoch + ":" + directory;
}

function repositoryFileTreeMessage(text, className = "empty-sm") {
  const message = document.createElement("div");
  message.className = className;
  message.textContent = text;
  return message;
}

function renderRepositoryFileTree() {
  const container = document.getElementById("repository-file-tree");
  if (!container) return;
  container.replaceChildren();
  if (!S.repo) {
    container.appendChild(repositoryFileTreeMessage("Open a repository to browse files"));
    return;
  }
  const root = repositoryFileTreeEntries.get(".");
  if (!root) {
    const loading = repositoryFileTreeLoading.has(repositoryFileLoadKey(repositoryFileTreeEpoch, "."));
    container.appendChild(repositoryFileTreeMessage(loading ? "Loading repository files…" : "Could not load repository files"));
    return;
  }
  if (root.length === 0) {
    container.appendChild(repositoryFileTreeMessage("This repository has no visible files"));
    return;
  }
  appendRepositoryFileEntries(container, ".", root, 0);
  initInlineIcons(container);
}

function repositoryFileButton(entry, depth) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "repo-file-entry";
  button.style.paddingInlineStart = 10 + 14 * depth + "px";
  button.dataset.filePath = entry.path;
  button.dataset.fileDirectory = entry.is_directory ? "true" : "false";

  const icon = document.createElement("img");
  icon.src = entry.is_directory ? "./icons/actions/folder.svg" : "./icons/actions/file.svg";
  icon.alt = "";
  icon.setAttribute("data-inline", "");
  const name = document.createElement("span");
  name.className = "repo-file-name";
  name.textContent = entry.path_is_utf8 === false ? entry.name + " (unsupported path)" : entry.name;
  button.append(icon, name);
  if (!entry.is_directory && entry.language) {
    const language = document.createElement("span");
    language.className = "repo-file-language";
    language.textContent = entry.language;
    button.appendChild(language);
  }

  if (entry.path_is_utf8 === false) {
    button.disabled = true;
    button.title = UNSUPPORTED_PATH_TITLE;
  } else if (entry.is_directory) {
    const expanded = repositoryFileTreeExpanded.has(entry.path);
    button.setAttribute("aria-expanded", expanded ? "true" : "false");
    button.setAttribute("aria-label", (expanded ? "Collapse" : "Expand") + " folder " + entry.name);
  } else {
    button.setAttribute("aria-label", "Preview file " + entry.name);
  }
  return button;
}

function appendRepositoryFileEntries(container, directory, entries, depth) {
  for (const entry of entries) {
    const row = document.createElement("div");
    row.className = "repo-file-row";
    row.setAttribute("role", "treeitem");
    row.appendChild(repositoryFileButton(entry, depth));
    container.appendChild(row);

    const expandable = entry.is_directory && entry.path_is_utf8 !== false;
    if (!expandable || !repositoryFileTreeExpanded.has(entry.path)) continue;
    const children = document.createElement("div");
    children.className = "repo-file-children";
    children.setAttribute("role", "group");
    const cached = repositoryFileTreeEntries.get(entry.path);
    const indent = 10 + 14 * (depth + 1) + "px";
    if (cached) {
      if (cached.length === 0) {
        const empty = repositoryFileTreeMessage("Empty folder", "repo-file-message");
        empty.style.paddingInlineStart = indent;
        children.appendChild(empty);
      } else {
        appendRepositoryFileEntries(children, entry.path, cached, depth + 1);
      }
    } else if (repositoryFileTreeLoading.has(repositoryFileLoadKey(repositoryFileTreeEpoch, entry.path))) {
      const loading = repositoryFileTreeMessage("Loading…", "repo-file-message");
      loading.style.paddingInlineStart = indent;
      children.appendChild(loading);
    } else {
      const retry = document.createElement("button");
      retry.type = "button";
      retry.className = "repo-file-message repo-file-retry";
      retry.dataset.retryDirectory = entry.path;
      retry.style.paddingInlineStart = indent;
      retry.textContent = "Load folder contents";
      children.appendChild(retry);
    }
    row.appendChild(children);
  }
}

async function loadRepositoryFileDirectory(directory, expectedRepo, epoch) {
  const key = repositoryFileLoadKey(epoch, directory);
  if (repositoryFileTreeLoading.has(key)) return;
  repositoryFileTreeLoading.add(key);
  renderRepositoryFileTree();
  const current = () => epoch === repositoryFileTreeEpoch && S.repo === expectedRepo;
  try {
    const entries = await invoke("list_files", { directory, expectedRepo });
    if (current()) repositoryFileTreeEntries.set(directory, Array.isArray(entries) ? entries : []);
  } catch (error) {
    if (current()) {
      console.error("Could not load repository directory " + directory + ":", error);
      repositoryFileTreeEntries.delete(directory);
      if (directory === ".") toast("Could not browse repository files: " + errorText(error), true);
    }
  } finally {
    repositoryFileTreeLoading.delete(key);
    if (current()) renderRepositoryFileTree();
  }
}

async function loadRepositoryFileTree(force = false) {
  if (!S.repo) {
    repositoryFileTreeRepo = null;
    repositoryFileTreeEntries = new Map();
    repositoryFileTreeExpanded = new Set(["."]);
    renderRepositoryFileTree();
    return;
  }
  if (S.repo !== repositoryFileTreeRepo) {
    repositoryFileTreeRepo = S.repo;
    repositoryFileTreeExpanded = new Set(["."]);
  } else if (!force && repositoryFileTreeEntries.has(".")) {
    return;
  }
  const remembered = Array.from(repositoryFileTreeExpanded).filter((directory) => directory !== ".");
  const epoch = ++repositoryFileTreeEpoch;
  const repo = S.repo;
  repositoryFileTreeLoading = new Set();
  repositoryFileTreeEntries = new Map();
  renderRepositoryFileTree();
  await loadRepositoryFileDirectory(".", repo, epoch);
  if (epoch !== repositoryFileTreeEpoch || S.repo !== repo) return;
  await Promise.all(remembered.map((directory) => loadRepositoryFileDirectory(directory, repo, epoch)));
}

function toggleRepositoryFileDirectory(directory) {
  if (!S.repo) return;
  if (repositoryFileTreeExpanded.has(directory)) {
    repositoryFileTreeExpanded.delete(directory);
    renderRepositoryFileTree();
    return;
  }
  repositoryFileTreeExpanded.add(directory);
  renderRepositoryFileTree();
  if (!repositoryFileTreeEntries.has(directory)) {
    loadRepositoryFileDirectory(directory, S.repo, repositoryFileTreeEpoch);
  }
}

function resetRepositoryFileTree() {
  repositoryFileTreeRepo = null;
  repositoryFileTreeEpoch += 1;
  repositoryFileTreeEntries = new Map();
  repositoryFileTreeExpanded = new Set(["."]);
  repositoryFileTreeLoading = new Set();
  repositoryFilePreviewSequence += 1;
  renderRepositoryFileTree();
}

// The preview's status line for a text answer.
function repositoryFilePreviewStatus(preview, startLine) {
  const start = startLine == null ? 1 : startLine;
  if (preview.truncated) {
    return "Starting at line " + start + "; showing a partial preview (" + preview.line_count +
      "+ lines observed, limited to 1,000 lines or 4 MiB).";
  }
  return "Starting at line " + start + " · " + (preview.language || "Text") + " · " + preview.line_count + " lines";
}

const PREVIEW_TRUNCATION_MARK = "\n\n[... truncated ...]";

// The preview's text as numbered lines from `start` (its first line's number in the file), and the
// truncation note, unnumbered, when the text ends with it.
function previewLines(text, start) {
  let body = String(text == null ? "" : text);
  const truncated = body.endsWith(PREVIEW_TRUNCATION_MARK);
  if (truncated) body = body.slice(0, -PREVIEW_TRUNCATION_MARK.length);
  if (body.endsWith("\n")) body = body.slice(0, -1);
  const lines = body === "" && !truncated ? [] : body.split("\n");
  return {
    lines: lines.map((line, index) => ({ number: start + index, text: line.replace(/\r$/, "") })),
    note: truncated ? PREVIEW_TRUNCATION_MARK.trim() : null,
  };
}

// Fills the preview with its lines, each beside its line number in the file.
function drawPreviewLines(content, text, start) {
  const { lines, note } = previewLines(text, start);
  const rows = document.createDocumentFragment();
  for (const line of lines) {
    const row = document.createElement("div");
    row.className = "repo-file-preview-line";
    const number = document.createElement("span");
    number.className = "repo-file-preview-ln";
    number.textContent = String(line.number);
    const body = document.createElement("span");
    body.className = "repo-file-preview-text";
    body.textContent = line.text;
    row.append(number, body);
    rows.appendChild(row);
  }
  if (note) {
    const row = document.createElement("div");
    row.className = "repo-file-preview-note";
    row.textContent = note;
    rows.appendChild(row);
  }
  content.replaceChildren(rows);
}

async function previewRepositoryFile(path, startLine = null) {
  if (!S.repo) return;
  const sequence = ++repositoryFilePreviewSequence;
  const repo = S.repo;
  const content = document.getElementById("repo-file-preview-content");
  set("repo-file-preview-title", path);
  set("repo-file-preview-status", "Loading file preview…");
  if (content) {
    content.textContent = "";
    content.classList.add("hidden");
  }
  showModal("modal-repo-file-preview");
  const current = () => sequence === repositoryFilePreviewSequence && S.repo === repo;
  try {
    const preview = await invoke("read_file", { path, maxLines: PREVIEW_MAX_LINES, startLine, expectedRepo: repo });
    if (!current()) return;
    if (preview.is_binary) {
      set("repo-file-preview-status", "Binary file; text preview is unavailable.");
      return;
    }
    if (content) {
      drawPreviewLines(content, preview.content, startLine == null ? 1 : startLine);
      content.classList.remove("hidden");
    }
    set("repo-file-preview-status", repositoryFilePreviewStatus(preview, startLine));
  } catch (error) {
    if (current()) set("repo-file-preview-status", "Could not preview " + path + ": " + errorText(error));
  }
}

function onRepositoryFileTreeClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const retry = target.closest(".repo-file-retry");
  if (retry) {
    if (S.repo) loadRepositoryFileDirectory(retry.dataset.retryDirectory, S.repo, repositoryFileTreeEpoch);
    return;
  }
  const button = target.closest(".repo-file-entry");
  if (!button || button.disabled) return;
  if (button.dataset.fileDirectory === "true") toggleRepositoryFileDirectory(button.dataset.filePath);
  else previewRepositoryFile(button.dataset.filePath);
}

// The tree loads the first time the panel is shown and is kept afterwards.
function onFilesPanelOpened(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (target && target.closest(".panel-hdr-actions")) return;
  setTimeout(() => {
    const panel = document.getElementById("panel-files");
    if (panel && !panel.classList.contains("collapsed")) loadRepositoryFileTree(false);
  }, 0);
}

function setupRepositoryFileTree() {
  const tree = document.getElementById("repository-file-tree");
  if (tree) tree.addEventListener("click", onRepositoryFileTreeClick);
  for (const element of document.querySelectorAll('[data-panel="panel-files"]')) {
    element.addEventListener("click", onFilesPanelOpened);
  }
  const refresh = document.getElementById("btn-refresh-file-tree");
  if (refresh) {
    refresh.addEventListener("click", (event) => {
      event.stopPropagation();
      loadRepositoryFileTree(true);
    });
  }
}

setupRepositoryFileTree();
