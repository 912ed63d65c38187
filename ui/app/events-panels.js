// Binds the page's static controls to their actions, the keyboard shortcuts and the changes
// panel's view modes. Actions of feature scripts run only when their script provides them.
"use strict";

function on(id, fn) {
  const element = document.getElementById(id);
  if (!element) {
    console.warn("[Tolv] element not found:", id);
    return;
  }
  element.addEventListener("click", fn);
}

function onEvent(id, eventName, fn) {
  const element = document.getElementById(id);
  if (!element) {
    console.warn("[Tolv] element not found:", id);
    return;
  }
  element.addEventListener(eventName, fn);
}

function copySelectedCommitSha() {
  const hash = S.selectedCommit && S.selectedCommit.hash;
  if (!hash) return;
  if (navigator.clipboard && typeof navigator.clipboard.writeText === "function") {
    navigator.clipboard.writeText(hash).catch((error) => console.error("Could not copy SHA:", error));
  }
  toast("SHA copied to clipboard");
}

function checkoutSelectedCommit() {
  if (!S.selectedCommit) return;
  if (typeof checkoutCommit === "function") checkoutCommit(S.selectedCommit.hash);
}

function setupEventListeners() {
  try {
    bindPanelHeaders();
    bindToolbarActions();
    bindSettingsDialog();
    bindProfileDialog();

    setupMenubar();
    setupNewTabPage();
    if (typeof setupFileChangeListener === "function") setupFileChangeListener();
    setupToolbarDropdowns();

    bindSidebarPanelButtons();
    bindGraphAndViews();
    bindConflictActions();
    bindWorkingTreeActions();
    bindStashList();
    bindCommitForm();
    bindCommitSearch();
    onEvent("branch-filter", "input", (event) => {
      if (typeof filterBranches === "function") filterBranches(event.target.value);
    });
    bindAIPanelAndToggles();
    initSidebarState();
    initAIPanelState();
    for (const icon of document.querySelectorAll(".sidebar-icon[data-panel]")) {
      icon.addEventListener("click", () => onSidebarIconClick(icon));
    }
    bindModalClosers();
    bindDialogActions();
    bindNewTabButtons();
    document.addEventListener("click", hideContextMenu);
    document.addEventListener("keydown", onGlobalKeydown);
  } catch (error) {
    console.error("Error in setupEventListeners:", error);
  }
}

function bindPanelHeaders() {
  for (const header of document.querySelectorAll(".panel-hdr[data-panel]")) {
    header.addEventListener("click", (event) => onPanelHeaderClick(event, header));
  }
}

function bindToolbarActions() {
  on("btn-fetch", () => { if (typeof gitFetchDefault === "function") gitFetchDefault(); });
  on("btn-fetch-all", () => { if (typeof gitFetchAll === "function") gitFetchAll(false); });
  on("btn-fetch-prune-all", () => { if (typeof gitFetchAll === "function") gitFetchAll(true); });
  on("fetch-remote-actions", (event) => {
    const item = event.target instanceof Element ? event.target.closest("[data-fetch-remote]") : null;
    if (item && typeof gitFetch === "function") gitFetch(item.dataset.fetchRemote, item.dataset.prune === "true");
  });
  on("push-remote-actions", (event) => {
    const item = event.target instanceof Element ? event.target.closest("[data-push-remote]") : null;
    if (item && typeof gitPush === "function") gitPush(item.dataset.pushRemote);
  });
  const pull = () => { if (typeof gitPull === "function") gitPull(); };
  on("btn-pull", pull);
  on("btn-pull-default", pull);
  on("btn-pull-rebase", () => { if (typeof gitPullWithRebase === "function") gitPullWithRebase(); });
  on("btn-pull-ff-only", () => { if (typeof gitPullFFOnly === "function") gitPullFFOnly(); });
  const push = () => { if (typeof gitPush === "function") gitPush(); };
  on("btn-push", push);
  on("btn-push-default", push);
  on("btn-push-force", () => { if (typeof gitPush === "function") gitPush(null, true); });
  on("btn-push-force-lease", () => { if (typeof gitPush === "function") gitPush(null, false, true); });
  on("btn-show-reflog", () => { if (typeof showReflog === "function") showReflog(); });
  on("btn-bisect", () => { if (typeof handleBisect === "function") handleBisect(); });
  on("btn-new-branch", () => showBranchModal());
  on("btn-new-branch-sidebar", () => showBranchModal());
  on("btn-stash", () => { if (typeof handleStash === "function") handleStash(); });
  on("btn-pop", () => { if (typeof stashPop === "function") stashPop(); });
  on("btn-tag", () => { if (typeof handleTag === "function") handleTag(); });
  on("btn-terminal", () => { if (typeof toggleTerminal === "function") toggleTerminal(); });
  on("btn-settings", () => showModal("modal-settings"));
  on("tb-user-display", () => {
    showModal("modal-profile");
    if (typeof loadGitConfigViewer === "function") loadGitConfigViewer();
  });
  on("act-repo-details", () => { if (typeof showRepoDetails === "function") showRepoDetails(); });
}

function bindSettingsDialog() {
  on("btn-save-settings", () => saveSettings());
  on("btn-reset-settings", () => resetSettings());
  on("btn-apply-git-identity", () => {
    if (typeof applyGitIdentityToConfig === "function") applyGitIdentityToConfig();
  });
  on("btn-remove-git-identity", () => {
    if (typeof removeGitIdentityFromConfig === "function") removeGitIdentityFromConfig();
  });
  onEvent("git-config-scope", "change", () => {
    if (typeof updateGitConfigControls === "function") updateGitConfigControls();
  });
  on("btn-refresh-remotes", () => { if (typeof loadRemotes === "function") loadRemotes(); });
  on("btn-add-remote", () => { if (typeof addRemoteFromSettings === "function") addRemoteFromSettings(); });
  for (const tab of document.querySelectorAll(".settings-tab")) {
    tab.addEventListener("click", () => {
      switchSettingsTab(tab.dataset.tab);
      if (tab.dataset.tab !== "git") return;
      if (typeof loadRemotes === "function") loadRemotes();
      if (typeof updateGitConfigControls === "function") updateGitConfigControls();
    });
  }
  loadSettings();
  if (typeof updateGitConfigControls === "function") updateGitConfigControls();
}

function bindProfileDialog() {
  on("btn-save-profile", () => { if (typeof saveProfile === "function") saveProfile(); });
  on("btn-refresh-git-config", () => { if (typeof loadGitConfigViewer === "function") loadGitConfigViewer(); });
  onEvent("git-config-filter", "input", () => {
    if (typeof renderGitConfigViewer === "function") renderGitConfigViewer();
  });
  on("btn-oauth-logout", () => {
    if (typeof Auth !== "undefined" && Auth && typeof Auth.logout === "function") Auth.logout();
  });
}

function bindSidebarPanelButtons() {
  on("btn-new-tag-sidebar", () => { if (typeof handleTag === "function") handleTag(); });
  on("btn-push-tags", () => { if (typeof pushTags === "function") pushTags(); });
  on("btn-new-stash-sidebar", () => { if (typeof handleStash === "function") handleStash(); });
  on("btn-refresh-team", () => { if (typeof loadTeam === "function") loadTeam(); });
  on("btn-new-pull-request-sidebar", () => {
    if (typeof createNewPullRequest === "function") createNewPullRequest();
  });
  on("btn-new-issue-sidebar", () => { if (typeof createNewIssue === "function") createNewIssue(); });
}

function bindGraphAndViews() {
  on("btn-refresh-history", () => { if (typeof loadCommits === "function") loadCommits(); });
  on("btn-load-more-commits", () => { if (typeof loadMoreCommits === "function") loadMoreCommits(); });
  on("btn-back-to-graph", () => backToGraphView());
  on("btn-back-from-conflict", () => backToGraphView());
  on("btn-copy-sha-diff", copySelectedCommitSha);
  on("btn-checkout-commit-diff", checkoutSelectedCommit);
  on("btn-verify-commit-signature", () => {
    if (typeof verifySelectedCommitSignature === "function") verifySelectedCommitSignature();
  });
}

function bindConflictActions() {
  const abort = () => { if (typeof abortConflictOperation === "function") abortConflictOperation(); };
  const resume = () => { if (typeof continueConflictOperation === "function") continueConflictOperation(); };
  on("btn-abort-conflict-operation", abort);
  on("btn-recovery-abort", abort);
  on("btn-continue-conflict-operation", resume);
  on("btn-recovery-continue", resume);
  for (const side of ["ours", "base", "theirs", "both"]) {
    on("btn-accept-" + side, () => { if (typeof conflictAccept === "function") conflictAccept(side); });
  }
  on("btn-mark-resolved", () => { if (typeof markConflictResolved === "function") markConflictResolved(); });
  onEvent("conflict-result", "input", () => onConflictResultInput());
}

function bindWorkingTreeActions() {
  on("btn-stage-all", () => { if (typeof stageAll === "function") stageAll(); });
  on("btn-unstage-all", () => { if (typeof unstageAll === "function") unstageAll(); });
  on("btn-discard-all", () => { if (typeof discardAll === "function") discardAll(); });
  on("btn-do-commit", () => { if (typeof doCommit === "function") doCommit(); });
  on("btn-generate-msg", () => { if (typeof generateCommitMessage === "function") generateCommitMessage(); });
}

// Stash buttons act only on the repository the list was drawn for.
function bindStashList() {
  on("stash-list", (event) => {
    const button = event.target instanceof Element ? event.target.closest("[data-stash-action]") : null;
    const list = document.getElementById("stash-list");
    if (!button || !list) return;
    const index = /^\d+$/.test(button.dataset.stashIndex || "") ? parseInt(button.dataset.stashIndex, 10) : NaN;
    const oid = button.dataset.stashOid;
    const repo = list.dataset.repo;
    if (!repo || repo !== S.repo || !Number.isInteger(index) || !oid) return;
    const actions = {
      apply: typeof stashApply === "function" ? stashApply : null,
      pop: typeof stashPop === "function" ? stashPop : null,
      drop: typeof stashDrop === "function" ? stashDrop : null,
      branch: typeof stashBranch === "function" ? stashBranch : null,
    };
    const action = Object.prototype.hasOwnProperty.call(actions, button.dataset.stashAction)
      ? actions[button.dataset.stashAction]
      : null;
    if (action) action(index, oid, repo);
  });
}

function bindCommitForm() {
  onEvent("commit-summary", "input", () => {
    if (typeof updateCharCount === "function") updateCharCount();
    if (typeof updateCommitBtn === "function") updateCommitBtn();
  });
  onEvent("amend-cb", "change", () => { if (typeof onAmendToggle === "function") onAmendToggle(); });
  if (typeof refreshAmendAvailability === "function") refreshAmendAvailability();
}

function bindCommitSearch() {
  const search = document.getElementById("history-search");
  if (search) {
    search.setAttribute("aria-haspopup", "listbox");
    search.setAttribute("aria-expanded", "false");
    search.addEventListener("input", () => {
      if (typeof renderCommitSearchResults === "function") renderCommitSearchResults(search.value);
    });
    search.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        const results = document.getElementById("history-search-results");
        if (results) results.remove();
        search.setAttribute("aria-expanded", "false");
      } else if (event.key === "Enter") {
        const results = document.getElementById("history-search-results");
        const first = results ? results.querySelector(".history-search-result") : null;
        if (first) first.click();
      }
    });
  } else {
    console.warn("[Tolv] element not found:", "history-search");
  }
  for (const button of document.querySelectorAll(".filter-btns .filter-btn")) {
    button.addEventListener("click", () => {
      for (const other of document.querySelectorAll(".filter-btns .filter-btn")) {
        other.classList.toggle("active", other === button);
      }
      if (typeof renderCommitSearchResults === "function") renderCommitSearchResults(search ? search.value : "");
    });
  }
}

function bindAIPanelAndToggles() {
  on("btn-toggle-ai", () => toggleAI());
  on("btn-toggle-sidebar", () => toggleSidebar());
  on("btn-clear-ai", () => { if (typeof clearAI === "function") clearAI(); });
  on("btn-new-chat", () => { if (typeof newAIChat === "function") newAIChat(); });
  on("btn-ai-send", () => { if (typeof sendAI === "function") sendAI(); });
  const toggleHistory = () => { if (typeof toggleAIHistory === "function") toggleAIHistory(); };
  on("btn-toggle-history", toggleHistory);
  const historyHeader = document.querySelector("#ai-history .ai-history-hdr");
  if (historyHeader) {
    historyHeader.addEventListener("click", (event) => {
      // The toggle button sits in the header and has its own handler: one click, one toggle.
      if (event.target instanceof Element && event.target.closest("#btn-toggle-history")) return;
      toggleHistory();
    });
  }
  onEvent("ai-input", "keydown", (event) => {
    if (event.key !== "Enter" || event.shiftKey) return;
    event.preventDefault();
    if (typeof sendAI === "function") sendAI();
  });
  if (typeof renderAIHistory === "function") renderAIHistory();
  if (typeof attachSuggestionHandlers === "function") attachSuggestionHandlers();
}

function bindModalClosers() {
  const overlay = document.getElementById("modal-overlay");
  overlay.addEventListener("click", (event) => {
    if (event.target === overlay) closeModals();
  });
  for (const closer of document.querySelectorAll("[data-modal], [data-dismiss]")) {
    closer.addEventListener("click", () => closeModals());
  }
}

function bindDialogActions() {
  on("btn-do-init", () => { if (typeof doInitRepo === "function") doInitRepo(); });
  on("btn-do-clone", () => { if (typeof doClone === "function") doClone(); });
  on("btn-browse-init", () => { if (typeof browseFolder === "function") browseFolder("init-path"); });
  on("btn-browse-clone", () => { if (typeof browseFolder === "function") browseFolder("clone-path"); });
  on("btn-do-create-branch", () => { if (typeof doCreateBranch === "function") doCreateBranch(); });
  on("btn-do-stash", () => { if (typeof doStash === "function") doStash(); });
  const cancelStashDialog = () => { if (typeof cancelStash === "function") cancelStash(); else closeModals(); };
  on("btn-cancel-stash", cancelStashDialog);
  on("btn-close-stash", cancelStashDialog);
}

function bindNewTabButtons() {
  on("nt-btn-open", () => openRepoViaPicker());
  on("nt-btn-clone", () => showModal("modal-clone"));
  on("nt-btn-create", () => showModal("modal-init"));
  on("nt-refresh", () => {
    loadSavedRepos();
    toast("Repository list refreshed");
  });
}

// Keyboard shortcuts, checked whatever has the focus (text fields included).
function onGlobalKeydown(event) {
  const ctrl = event.ctrlKey || event.metaKey;
  if (event.key === "F5") {
    event.preventDefault();
    if (typeof loadCommits === "function") loadCommits();
  }
  if (ctrl && event.key === "b") {
    event.preventDefault();
    showBranchModal();
  }
  if (ctrl && event.key === "t") {
    event.preventDefault();
    openNewRepoTab();
  }
  if (ctrl && event.key === "o") {
    event.preventDefault();
    openRepoViaPicker();
  }
  if (ctrl && event.shiftKey && (event.key === "f" || event.key === "F")) {
    event.preventDefault();
    if (typeof openFileSearch === "function") openFileSearch();
  }
  if (ctrl && event.shiftKey && event.key === "ArrowUp") {
    event.preventDefault();
    if (typeof gitPush === "function") gitPush();
  }
  if (ctrl && event.shiftKey && event.key === "ArrowDown") {
    event.preventDefault();
    if (typeof gitPull === "function") gitPull();
  }
  if (event.key === "Escape") closeModals();
}

// ---- Changes panel ----

function setupChangesPanel() {
  for (const tab of document.querySelectorAll(".changes-view-tab")) {
    tab.addEventListener("click", () => setChangesViewMode(tab.dataset.viewMode));
  }
  const optionsButton = document.getElementById("btn-diff-options");
  const dropdown = document.getElementById("diff-options-dropdown");
  if (optionsButton && dropdown) {
    optionsButton.addEventListener("click", (event) => {
      event.stopPropagation();
      dropdown.classList.toggle("show");
    });
    document.addEventListener("click", (event) => {
      if (dropdown.contains(event.target) || optionsButton.contains(event.target)) return;
      dropdown.classList.remove("show");
    });
  }
  for (const button of document.querySelectorAll(".diff-opt-btn")) {
    button.addEventListener("click", () => setDiffDisplayMode(button.dataset.diffMode));
  }
  on("btn-copy-sha", copySelectedCommitSha);
  on("btn-checkout-commit", checkoutSelectedCommit);
}

function setChangesViewMode(mode) {
  S.changesViewMode = mode;
  for (const tab of document.querySelectorAll(".changes-view-tab")) {
    tab.classList.toggle("active", tab.dataset.viewMode === mode);
  }
  if (S.selectedCommit) {
    renderChangesContent();
  } else if (S.selectedChangesFile && S.staged.length + S.unstaged.length > 0) {
    if (typeof showUncommittedChanges === "function") showUncommittedChanges();
  }
}

function setDiffDisplayMode(mode) {
  S.diffDisplayMode = mode;
  for (const button of document.querySelectorAll(".diff-opt-btn")) {
    button.classList.toggle("active", button.dataset.diffMode === mode);
  }
  if (S.changesViewMode === "diff") renderChangesContent();
}

async function renderChangesContent() {
  const commit = S.selectedCommit;
  if (!commit) return;
  if (S.changesViewMode === "diff") {
    if (typeof renderCommitDiff === "function") await renderCommitDiff(commit);
  } else if (S.changesViewMode === "file") {
    if (typeof renderCommitFiles === "function") await renderCommitFiles(commit);
  } else if (S.changesViewMode === "blame") {
    if (typeof renderCommitBlame === "function") await renderCommitBlame(commit);
  }
}

// ---- Conflict view: resolving one conflicted file, continuing or aborting the operation ----

// The side ("ours", "base" or "theirs") the user accepted although it has no version of the file:
// Mark Resolved then deletes the file instead of writing the editor's text.
let conflictDeleteResolution = null;

// What the result editor was last filled with, and how the editor shows it (a text area turns
// CR LF into LF), so an untouched result is written back byte for byte.
let conflictEditorFill = null;

const CONFLICT_SIDES = ["ours", "base", "theirs"];
const CONFLICT_SIDE_FLAGS = { ours: "has_ours", base: "has_base", theirs: "has_theirs" };

// How a loaded conflict is resolved: "missing" (nothing loaded), "binary", "truncated" or "text".
function conflictResolutionMode(data) {
  if (!data) return "missing";
  if (data.is_binary) return "binary";
  if (data.truncated) return "truncated";
  return "text";
}

function conflictSideExists(data, side) {
  return Boolean(data && data[CONFLICT_SIDE_FLAGS[side]]);
}

// Label and tooltip of the base button: choosing a base that lacks the file deletes it.
function conflictBaseButton(data) {
  if (data && !data.has_base) {
    return {
      label: "Delete (Empty Base)",
      title: "The common ancestor has no version of this file; choosing Base deletes it",
    };
  }
  return { label: "Accept Base", title: "Use the common ancestor version of this file" };
}

// Accept Both only combines two existing text sides that are shown whole.
function conflictCanAcceptBoth(data) {
  return conflictResolutionMode(data) === "text" && Boolean(data.has_ours) && Boolean(data.has_theirs);
}

// Accept Both: ours then theirs, each without its trailing line feeds, one line feed after each.
function joinConflictSides(ours, theirs) {
  const trimLineFeeds = (text) => String(text == null ? "" : text).replace(/\n+$/, "");
  return trimLineFeeds(ours) + "\n" + trimLineFeeds(theirs) + "\n";
}

// The question asked before a side is taken whole.
function conflictSideQuestion(data, path, side) {
  if (side === "base" && data && !data.has_base) {
    return "The common ancestor did not contain " + path + ". Accepting Base will delete this file. Continue?";
  }
  const mode = conflictResolutionMode(data);
  if (mode === "binary") return "Resolve binary conflict " + path + " by taking the " + side + " version?";
  if (mode === "truncated") {
    return "Resolve large conflict " + path + " by taking the complete " + side + " version? The preview is " +
      "truncated, but Git will preserve the full file from its index stage.";
  }
  return "Resolve conflict " + path + " by taking " + side + "? The other side's changes to this file will be discarded.";
}

// Every line break of the text is CR LF.
function usesCrlfLineBreaks(text) {
  return text.includes("\r\n") && !/(^|[^\r])\n/.test(text);
}

// The text Mark Resolved writes: the fill itself while the editor still shows it unchanged;
// after edits the editor's text, with CR LF line breaks again when the fill had only those.
function conflictResultToWrite(fill, shown) {
  if (fill && shown === fill.shown) return fill.text;
  if (fill && usesCrlfLineBreaks(fill.text)) return shown.replace(/\r?\n/g, "\r\n");
  return shown;
}

function fillConflictEditor(editor, text) {
  editor.value = text;
  conflictEditorFill = { text, shown: editor.value };
}

function setConflictButtonDisabled(id, disabled) {
  const button = document.getElementById(id);
  if (button) button.disabled = disabled;
}

// Typing in the result editor cancels a pending deletion.
function onConflictResultInput() {
  conflictDeleteResolution = null;
  if (S.conflictContents && !S.conflictContents.is_binary) setConflictButtonDisabled("btn-mark-resolved", false);
}

function conflictAccept(which) {
  const data = S.conflictContents;
  const editor = document.getElementById("conflict-result");
  if (!data || !editor) return;
  const mode = conflictResolutionMode(data);
  if (mode === "binary" || mode === "truncated") {
    if (which === "both") {
      toast(mode === "binary"
        ? "Both versions cannot be combined for a binary conflict"
        : "This conflict is too large to combine in the editor; choose one complete side", true);
      return;
    }
    return resolveConflictSide(which);
  }
  if (which !== "both" && !conflictSideExists(data, which)) {
    conflictDeleteResolution = which;
    fillConflictEditor(editor, "The selected side deletes this file. Choose Mark Resolved to remove it.");
  } else {
    conflictDeleteResolution = null;
    fillConflictEditor(editor, which === "both" ? joinConflictSides(data.ours, data.theirs) : data[which] || "");
  }
  editor.disabled = false;
  setConflictButtonDisabled("btn-mark-resolved", false);
}

// Opens the first conflicted row left, or returns to the graph when none is.
async function showFirstRemainingConflict(repo) {
  const first = S.conflicts && S.conflicts[0];
  if (!first) {
    backToGraphView();
    return;
  }
  await showConflictView(first);
  if (S.repo === repo) await renderConflictBase();
}

async function resolveConflictSide(side) {
  const repo = S.repo;
  const row = S.selectedConflictFile;
  if (!repo || !row) return;
  if (!window.confirm(conflictSideQuestion(S.conflictContents, row.path, side))) return;
  if (S.repo !== repo) return;
  progress("Resolving conflict side...");
  try {
    await invoke("resolve_conflict_side", { path: row.path, side, expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Resolved: " + row.path + " (" + side + ")");
    await loadStatus();
    await statusLoadsSettled();
    if (S.repo !== repo) return;
    await showFirstRemainingConflict(repo);
  } catch (error) {
    if (S.repo === repo) toast("Failed to resolve conflict side: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function markConflictResolved() {
  const repo = S.repo;
  const row = S.selectedConflictFile;
  const editor = document.getElementById("conflict-result");
  if (!repo || !row || !editor) return;
  const mode = conflictResolutionMode(S.conflictContents);
  if (mode === "binary" || mode === "truncated") {
    toast(mode === "binary"
      ? "Choose a side to resolve this binary conflict"
      : "Choose a side to resolve this large conflict without truncating it", true);
    return;
  }
  progress("Marking resolved…");
  try {
    const deleteSide = conflictDeleteResolution;
    if (deleteSide) {
      await invoke("resolve_conflict_side", { path: row.path, side: deleteSide, expectedRepo: repo });
      if (S.repo !== repo) return;
      conflictDeleteResolution = null;
    } else {
      const content = conflictResultToWrite(conflictEditorFill, editor.value);
      await invoke("write_file", { path: row.path, content, expectedRepo: repo });
      if (S.repo !== repo) return;
      await invoke("stage_files", { paths: [row.path], expectedRepo: repo });
      if (S.repo !== repo) return;
    }
    toast("Resolved: " + row.path);
    backToGraphView();
    await loadStatus();
  } catch (error) {
    if (S.repo === repo) toast("Failed to mark resolved: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

const ABORT_OPERATION_QUESTION =
  "Abort the in-progress Git operation? This discards conflict resolutions. Git attempts to restore the recorded " +
  "pre-operation state for merge, rebase, cherry-pick, and revert, but may not reconstruct local changes that " +
  "existed before the operation. For conflicts without Git operation metadata (such as stash-apply conflicts), " +
  "Tolv Studio must hard-reset tracked files to HEAD, which discards all tracked staged and unstaged changes and " +
  "may remove untracked files that block the reset.";

async function abortConflictOperation() {
  const repo = S.repo;
  if (!repo) return;
  if (!window.confirm(ABORT_OPERATION_QUESTION) || S.repo !== repo) return;
  progress("Aborting Git operation...");
  try {
    const summary = await invoke("abort_conflict_operation", { expectedRepo: repo });
    if (S.repo !== repo) return;
    conflictDeleteResolution = null;
    backToGraphView();
    toast(String(summary));
    await refreshAfterGitMutation(repo, "Aborting Git operation");
  } catch (error) {
    if (S.repo === repo) toast("Could not abort Git operation: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function continueConflictOperation() {
  const repo = S.repo;
  if (!repo) return;
  progress("Continuing Git operation...");
  try {
    let summary;
    try {
      summary = await invoke("continue_conflict_operation", { expectedRepo: repo });
    } catch (error) {
      if (S.repo !== repo) return;
      toast("Could not continue Git operation: " + errorText(error), true);
      await loadStatus();
      return;
    }
    if (S.repo !== repo) return;
    conflictDeleteResolution = null;
    if (!(await refreshAfterGitMutation(repo, "Continuing Git operation"))) return;
    await statusLoadsSettled();
    if (S.repo !== repo) return;
    if (S.conflicts.length > 0) {
      await openFirstConflict(repo);
      if (S.repo !== repo) return;
    } else {
      backToGraphView();
    }
    toast(String(summary));
  } finally {
    if (S.repo === repo) hideProgress();
  }
}
