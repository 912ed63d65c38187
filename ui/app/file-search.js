// Text search in the repository files.
"use strict";

let fileSearchRepo = null;
let fileSearchRequestSequence = 0;
let fileSearchDebounce = null;
let fileSearchRunning = false;
let fileSearchQueued = false;

const FILE_SEARCH_DEBOUNCE_MS = 300;
const FILE_SEARCH_LINE_LIMIT = 600;
const FILE_SEARCH_PROMPT = "Enter text to search the current repository.";

// A hit's line as listed: its first 600 UTF-16 code units and "…" when longer.
function fileSearchLineText(content) {
  const text = String(content == null ? "" : content);
  return text.length > FILE_SEARCH_LINE_LIMIT ? text.slice(0, FILE_SEARCH_LINE_LIMIT) + "…" : text;
}

function fileSearchSummary(count, truncated) {
  if (count === 0) {
    return truncated
      ? "No matches found in the scanned portion. The search was incomplete or a limit was reached; refine the query or suffix."
      : "No matching lines found.";
  }
  if (truncated) {
    return "Showing " + count + " matches. The search was incomplete or a limit was reached; refine the query or suffix for additional results.";
  }
  return count + " matching line" + (count === 1 ? "" : "s");
}

function fileSearchInputs() {
  const checked = (id) => {
    const box = document.getElementById(id);
    return Boolean(box && box.checked);
  };
  return {
    query: val("file-search-query"),
    pattern: val("file-search-pattern"),
    caseSensitive: checked("file-search-case-sensitive"),
    includeIgnored: checked("file-search-include-ignored"),
  };
}

function clearFileSearchResults() {
  const results = document.getElementById("file-search-results");
  if (results) results.replaceChildren();
}

function cancelFileSearchDebounce() {
  if (fileSearchDebounce !== null) clearTimeout(fileSearchDebounce);
  fileSearchDebounce = null;
}

function fileSearchDialogOpen() {
  const modal = document.getElementById("modal-file-search");
  return Boolean(modal) && modal.classList.contains("open");
}

function openFileSearch() {
  if (!S.repo) {
    toast("Open a repository before searching its files", true);
    return;
  }
  fileSearchRepo = S.repo;
  fileSearchRequestSequence += 1;
  cancelFileSearchDebounce();
  for (const id of ["file-search-query", "file-search-pattern"]) {
    const field = document.getElementById(id);
    if (field) field.value = "";
  }
  for (const id of ["file-search-case-sensitive", "file-search-include-ignored"]) {
    const box = document.getElementById(id);
    if (box) box.checked = false;
  }
  clearFileSearchResults();
  set("file-search-status", "Searching " + S.repo + " · enter text to find");
  showModal("modal-file-search");
}

function scheduleFileSearch() {
  cancelFileSearchDebounce();
  const sequence = ++fileSearchRequestSequence;
  if (!val("file-search-query")) {
    clearFileSearchResults();
    set("file-search-status", FILE_SEARCH_PROMPT);
    return;
  }
  fileSearchDebounce = setTimeout(() => {
    fileSearchDebounce = null;
    runFileSearch(sequence);
  }, FILE_SEARCH_DEBOUNCE_MS);
}

function fileSearchResultButton(match, repo) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "file-search-result";
  button.setAttribute("role", "option");
  const where = document.createElement("span");
  where.className = "file-search-result-path";
  where.textContent = match.file_path + ":" + match.line_number;
  const line = document.createElement("span");
  line.className = "file-search-result-line";
  line.textContent = fileSearchLineText(match.content);
  button.append(where, line);
  button.addEventListener("click", () => {
    if (S.repo === repo) previewRepositoryFile(match.file_path, match.line_number);
  });
  return button;
}

async function runFileSearch(sequence) {
  const runSequence = sequence == null ? ++fileSearchRequestSequence : sequence;
  if (fileSearchRunning) {
    fileSearchQueued = true;
    return;
  }
  const inputs = fileSearchInputs();
  if (!fileSearchRepo || fileSearchRepo !== S.repo) {
    set("file-search-status", "The active repository changed. Close this dialog and open it again.");
    clearFileSearchResults();
    return;
  }
  if (!inputs.query) {
    set("file-search-status", FILE_SEARCH_PROMPT);
    clearFileSearchResults();
    return;
  }
  const repo = fileSearchRepo;
  clearFileSearchResults();
  set("file-search-status", "Searching repository files…");
  fileSearchRunning = true;
  const current = () => {
    const now = fileSearchInputs();
    return runSequence === fileSearchRequestSequence && S.repo === repo && now.query === inputs.query &&
      now.pattern === inputs.pattern && now.caseSensitive === inputs.caseSensitive &&
      now.includeIgnored === inputs.includeIgnored;
  };
  try {
    const answer = await invoke("search_files", {
      query: inputs.query,
      filePattern: inputs.pattern || null,
      caseSensitive: inputs.caseSensitive,
      includeIgnored: inputs.includeIgnored,
      expectedRepo: repo,
    });
    if (current()) {
      const matches = Array.isArray(answer && answer.results) ? answer.results : [];
      set("file-search-status", fileSearchSummary(matches.length, Boolean(answer && answer.truncated)));
      const results = document.getElementById("file-search-results");
      if (results) results.replaceChildren(...matches.map((match) => fileSearchResultButton(match, repo)));
    }
  } catch (error) {
    if (runSequence === fileSearchRequestSequence && S.repo === repo) {
      set("file-search-status", "Search failed: " + errorText(error));
    }
  } finally {
    fileSearchRunning = false;
    if (fileSearchQueued) {
      fileSearchQueued = false;
      if (fileSearchDialogOpen() && S.repo === fileSearchRepo) runFileSearch();
    }
  }
}

function setupFileSearch() {
  const button = document.getElementById("btn-search-files");
  if (button) button.addEventListener("click", () => openFileSearch());
  for (const id of ["file-search-query", "file-search-pattern"]) {
    const field = document.getElementById(id);
    if (field) field.addEventListener("input", scheduleFileSearch);
  }
  for (const id of ["file-search-case-sensitive", "file-search-include-ignored"]) {
    const box = document.getElementById(id);
    if (box) box.addEventListener("change", scheduleFileSearch);
  }
  const runNow = () => {
    cancelFileSearchDebounce();
    runFileSearch(++fileSearchRequestSequence);
  };
  const query = document.getElementById("file-search-query");
  if (query) {
    query.addEventListener("keydown", (event) => {
      if (event.key !== "Enter") return;
      event.preventDefault();
      runNow();
    });
  }
  const run = document.getElementById("btn-run-file-search");
  if (run) run.addEventListener("click", runNow);
}

setupFileSearch();
