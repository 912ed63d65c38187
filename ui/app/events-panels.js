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
  checkoutCommit(S.selectedCommit.hash);
}

function setupEventListeners() {
  try {
    bindPanelHeaders();
    bindToolbarActions();
    bindSettingsDialog();
    bindProfileDialog();

    setupMenubar();
    setupNewTabPage();
    setupFileChangeListener();
    setupToolbarDropdowns();

    bindSidebarPanelButtons();
    bindGraphAndViews();
    bindConflictActions();
    bindWorkingTreeActions();
    bindStashList();
    bindCommitForm();
    bindCommitSearch();
    onEvent("branch-filter", "input", (event) => {
      filterBranches(event.target.value);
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
    bindContextMenuClosing();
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
  on("btn-fetch", () => { gitFetchDefault(); });
  on("btn-fetch-all", () => { gitFetchAll(false); });
  on("btn-fetch-prune-all", () => { gitFetchAll(true); });
  on("fetch-remote-actions", (event) => {
    const item = event.target instanceof Element ? event.target.closest("[data-fetch-remote]") : null;
    if (item) gitFetch(item.dataset.fetchRemote, item.dataset.prune === "true");
  });
  on("push-remote-actions", (event) => {
    const item = event.target instanceof Element ? event.target.closest("[data-push-remote]") : null;
    if (item) gitPush(item.dataset.pushRemote);
  });
  const pull = () => { gitPull(); };
  on("btn-pull", pull);
  on("btn-pull-default", pull);
  on("btn-pull-rebase", () => { gitPullWithRebase(); });
  on("btn-pull-ff-only", () => { gitPullFFOnly(); });
  const push = () => { gitPush(); };
  on("btn-push", push);
  on("btn-push-default", push);
  on("btn-push-force", () => { gitPush(null, true); });
  on("btn-push-force-lease", () => { gitPush(null, false, true); });
  on("btn-show-reflog", () => { showReflog(); });
  on("btn-bisect", () => { handleBisect(); });
  on("btn-new-branch", () => showBranchModal());
  on("btn-new-branch-sidebar", () => showBranchModal());
  on("btn-stash", () => { handleStash(); });
  on("btn-pop", () => { stashPop(); });
  on("btn-tag", () => { handleTag(); });
  on("btn-terminal", () => { toggleTerminal(); });
  on("btn-settings", () => showModal("modal-settings"));
  on("btn-dismiss-failure", () => dismissFailureNotice());
  on("tb-user-display", () => {
    showModal("modal-profile");
    loadGitConfigViewer();
  });
  on("act-repo-details", () => { showRepoDetails(); });
}

function bindSettingsDialog() {
  on("btn-save-settings", () => saveSettings());
  on("btn-reset-settings", () => resetSettings());
  on("btn-apply-git-identity", () => {
    applyGitIdentityToConfig();
  });
  on("btn-remove-git-identity", () => {
    removeGitIdentityFromConfig();
  });
  onEvent("git-config-scope", "change", () => {
    updateGitConfigControls();
  });
  on("btn-refresh-remotes", () => { loadRemotes(); });
  on("btn-add-remote", () => { addRemoteFromSettings(); });
  for (const tab of document.querySelectorAll(".settings-tab")) {
    tab.addEventListener("click", () => {
      switchSettingsTab(tab.dataset.tab);
      if (tab.dataset.tab !== "git") return;
      loadRemotes();
      updateGitConfigControls();
    });
  }
  loadSettings();
  updateGitConfigControls();
}

function bindProfileDialog() {
  on("btn-save-profile", () => { saveProfile(); });
  on("btn-refresh-git-config", () => { loadGitConfigViewer(); });
  onEvent("git-config-filter", "input", () => {
    renderGitConfigViewer();
  });
  on("btn-oauth-logout", () => {
    Auth.logout();
  });
}

function bindSidebarPanelButtons() {
  on("btn-new-tag-sidebar", () => { handleTag(); });
  on("btn-push-tags", () => { pushTags(); });
  on("btn-new-stash-sidebar", () => { handleStash(); });
  on("btn-refresh-team", () => { loadTeam(); });
  on("btn-new-pull-request-sidebar", () => {
    createNewPullRequest();
  });
  on("btn-new-issue-sidebar", () => { createNewIssue(); });
}

function bindGraphAndViews() {
  on("btn-refresh-history", () => { loadCommits(); });
  on("btn-load-more-commits", () => { loadMoreCommits(); });
  on("btn-back-to-graph", () => backToGraphView());
  on("btn-back-from-conflict", () => backToGraphView());
  on("btn-copy-sha-diff", copySelectedCommitSha);
  on("btn-checkout-commit-diff", checkoutSelectedCommit);
  on("btn-verify-commit-signature", () => {
    verifySelectedCommitSignature();
  });
}

function bindConflictActions() {
  const abort = () => { abortConflictOperation(); };
  const resume = () => { continueConflictOperation(); };
  on("btn-abort-conflict-operation", abort);
  on("btn-recovery-abort", abort);
  on("btn-continue-conflict-operation", resume);
  on("btn-recovery-continue", resume);
  for (const side of ["ours", "base", "theirs", "both"]) {
    on("btn-accept-" + side, () => { conflictAccept(side); });
  }
  on("btn-mark-resolved", () => { markConflictResolved(); });
  onEvent("conflict-result", "input", () => onConflictResultInput());
}

function bindWorkingTreeActions() {
  on("btn-stage-all", () => { stageAll(); });
  on("btn-unstage-all", () => { unstageAll(); });
  on("btn-discard-all", () => { discardAll(); });
  on("btn-do-commit", () => { doCommit(); });
  on("btn-generate-msg", () => { generateCommitMessage(); });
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
      apply: stashApply,
      pop: stashPop,
      drop: stashDrop,
      branch: stashBranch,
    };
    const action = Object.prototype.hasOwnProperty.call(actions, button.dataset.stashAction)
      ? actions[button.dataset.stashAction]
      : null;
    if (action) action(index, oid, repo);
  });
}

function bindCommitForm() {
  onEvent("commit-summary", "input", () => {
    formGivenBackIn = null;
    updateCharCount();
    updateCommitBtn();
  });
  onEvent("commit-desc", "input", () => { formGivenBackIn = null; });
  onEvent("amend-cb", "change", () => { onAmendToggle(); });
  onEvent("btn-restore-commit-msg", "click", () => { swapHeldCommitForm(); });
  refreshAmendAvailability();
}

function bindCommitSearch() {
  const search = document.getElementById("history-search");
  if (search) {
    search.setAttribute("aria-haspopup", "listbox");
    search.setAttribute("aria-expanded", "false");
    search.addEventListener("input", () => {
      renderCommitSearchResults(search.value);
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
      renderGraph();
      renderCommitSearchResults(search ? search.value : "");
    });
  }
}

function bindAIPanelAndToggles() {
  on("btn-toggle-ai", () => toggleAI());
  on("btn-toggle-sidebar", () => toggleSidebar());
  on("btn-clear-ai", () => { clearAI(); });
  on("btn-new-chat", () => { newAIChat(); });
  on("btn-ai-send", () => { sendAI(); });
  const toggleHistory = () => { toggleAIHistory(); };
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
    sendAI();
  });
  renderAIHistory();
  attachSuggestionHandlers();
}

function bindModalClosers() {
  const overlay = document.getElementById("modal-overlay");
  overlay.addEventListener("click", (event) => {
    if (event.target === overlay) closeModals();
  });
  for (const closer of document.querySelectorAll("[data-modal], [data-dismiss]")) {
    closer.addEventListener("click", () => closeModals());
  }
  document.addEventListener("keydown", onDialogEnter);
}

// Enter in a dialog's field does what the dialog's main button does, when that button can be
// pressed (Escape, as its Cancel, is the page's own key). A field that answers Enter itself, a text
// area, a button or a list keeps the key.
function onDialogEnter(event) {
  if (event.key !== "Enter" || event.defaultPrevented || event.isComposing) return;
  if (event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
  const field = event.target instanceof Element ? event.target : null;
  if (!field || field.tagName !== "INPUT") return;
  const modal = field.closest(".modal.open");
  if (!modal) return;
  const button = modal.querySelector(".modal-ftr .btn-primary");
  if (!button || button.disabled || button.offsetParent === null) return;
  event.preventDefault();
  button.click();
}

// A context menu closes on Escape and on a press of any button outside it; a right-click where
// the menu stands goes to what is beneath it, as one where the menu was not.
function bindContextMenuClosing() {
  const menu = document.getElementById("ctx-menu");
  const isOpen = () => Boolean(menu) && !menu.classList.contains("hidden");
  document.addEventListener("click", hideContextMenu);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && isOpen()) hideContextMenu();
  });
  document.addEventListener("pointerdown", (event) => {
    if (isOpen() && !(event.target instanceof Node && menu.contains(event.target))) hideContextMenu();
  }, true);
  if (!menu) return;
  menu.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    event.stopPropagation();
    hideContextMenu();
    const beneath = document.elementFromPoint(event.clientX, event.clientY);
    if (!beneath || menu.contains(beneath)) return;
    beneath.dispatchEvent(new MouseEvent("contextmenu", {
      bubbles: true, cancelable: true, clientX: event.clientX, clientY: event.clientY,
      screenX: event.screenX, screenY: event.screenY, button: 2, buttons: event.buttons,
    }));
  });
}

function bindDialogActions() {
  on("btn-do-init", () => { doInitRepo(); });
  on("btn-do-clone", () => { doClone(); });
  on("btn-browse-init", () => { browseFolder("init-path"); });
  on("btn-browse-clone", () => { browseFolder("clone-path"); });
  on("btn-do-create-branch", () => { doCreateBranch(); });
  on("btn-do-stash", () => { doStash(); });
  on("btn-cancel-stash", () => cancelStash());
  on("btn-close-stash", () => cancelStash());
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
// Input types whose value is text the user edits (and selects with Ctrl+A).
const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "email", "password", "tel", "number"]);

function editsText(element) {
  if (!(element instanceof Element)) return false;
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(element.type);
  return element instanceof HTMLElement && element.isContentEditable;
}

function onGlobalKeydown(event) {
  const ctrl = event.ctrlKey || event.metaKey;
  // Ctrl+A selects a text field's own text; anywhere else it would select the whole window.
  if (ctrl && !event.altKey && (event.key === "a" || event.key === "A") && !editsText(event.target)) {
    event.preventDefault();
  }
  if (event.key === "F5") {
    event.preventDefault();
    loadCommits();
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
    openFileSearch();
  }
  if (ctrl && event.shiftKey && event.key === "ArrowUp") {
    event.preventDefault();
    gitPush();
  }
  if (ctrl && event.shiftKey && event.key === "ArrowDown") {
    event.preventDefault();
    gitPull();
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

// The view tab highlight always names what the main area shows.
function markChangesViewMode(mode) {
  S.changesViewMode = mode;
  for (const tab of document.querySelectorAll(".changes-view-tab")) {
    tab.classList.toggle("active", tab.dataset.viewMode === mode);
  }
}

function setChangesViewMode(mode) {
  markChangesViewMode(mode);
  if (S.selectedCommit) {
    renderChangesContent();
  } else if (S.selectedChangesFile && S.staged.length + S.unstaged.length > 0) {
    showUncommittedChanges();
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
    await renderCommitDiff(commit);
  } else if (S.changesViewMode === "file") {
    await renderCommitFiles(commit);
  } else if (S.changesViewMode === "blame") {
    await renderCommitBlame(commit);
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

// Git's conflict marker lines: seven "<", "|", "=" or ">" at a line start, then a blank or the end.
const CONFLICT_MARKER_LINE = /^(?:<{7}|\|{7}|={7}|>{7})(?:[ \t]|\r?$)/;

// The number of the first line that is a conflict marker, or 0 when none is.
function firstConflictMarkerLine(text) {
  const lines = String(text == null ? "" : text).split("\n");
  const index = lines.findIndex((line) => CONFLICT_MARKER_LINE.test(line));
  return index + 1;
}

function conflictMarkersQuestion(path, line) {
  return path + " still holds conflict markers (the first at line " + line + "). Mark it resolved and stage it " +
    "with the markers?";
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

// Refuses Mark Resolved where only a side can resolve the file; answers whether it was refused.
function refuseWholeSideConflict() {
  const mode = conflictResolutionMode(S.conflictContents);
  if (mode !== "binary" && mode !== "truncated") return false;
  toast(mode === "binary"
    ? "Choose a side to resolve this binary conflict"
    : "Choose a side to resolve this large conflict without truncating it", true);
  return true;
}

// Writes and stages the result shown for `row`, or deletes the file for a pending deletion, once
// the user has accepted any conflict markers left in it. Answers false when the user declined or
// the view moved on meanwhile; a failed command rejects.
async function resolveShownConflict(repo, row, editor) {
  const deleteSide = conflictDeleteResolution;
  const content = deleteSide ? null : conflictResultToWrite(conflictEditorFill, editor.value);
  const markerLine = deleteSide ? 0 : firstConflictMarkerLine(content);
  if (markerLine > 0) {
    const confirmed = await askInPage({
      title: "Conflict markers remain",
      message: conflictMarkersQuestion(row.path, markerLine),
      acceptLabel: "Mark Resolved",
    });
    if (!confirmed || S.repo !== repo || S.selectedConflictFile !== row) return false;
  }
  progress("Marking resolved…");
  if (deleteSide) {
    await invoke("resolve_conflict_side", { path: row.path, side: deleteSide, expectedRepo: repo });
    if (S.repo !== repo) return false;
    conflictDeleteResolution = null;
    return true;
  }
  await invoke("write_file", { path: row.path, content, expectedRepo: repo });
  if (S.repo !== repo) return false;
  await invoke("stage_files", { paths: [row.path], expectedRepo: repo });
  return S.repo === repo;
}

async function markConflictResolved() {
  const repo = S.repo;
  const row = S.selectedConflictFile;
  const editor = document.getElementById("conflict-result");
  if (!repo || !row || !editor || refuseWholeSideConflict()) return;
  try {
    if (!(await resolveShownConflict(repo, row, editor))) return;
    toast("Resolved: " + row.path);
    backToGraphView();
    await loadStatus();
  } catch (error) {
    if (S.repo === repo) toast("Failed to mark resolved: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

// The conflicted row whose result the conflict view shows ready to be marked resolved: the view
// is open on a row still listed as conflicted, with its text result (or a deletion) in the editor.
function conflictShownForContinue() {
  const main = document.getElementById("main-content");
  const editor = document.getElementById("conflict-result");
  const row = S.selectedConflictFile;
  if (!main || main.dataset.view !== "conflict" || !row || !editor || editor.disabled) return null;
  if (conflictResolutionMode(S.conflictContents) !== "text") return null;
  return S.conflicts.some((listed) => listed.path === row.path) ? row : null;
}

const ABORT_OPERATION_QUESTION =
  "Abort the in-progress Git operation? This discards conflict resolutions. The files the operation changed go " +
  "back to HEAD, as Git's own abort does. Unstaged changes to other files are kept; if aborting would overwrite " +
  "one, nothing is changed and the file is named.";

// The forced way back, offered only after a plain abort was refused with it named.
const DISCARD_ALL_AND_ABORT = "Discard all and abort";
const DISCARD_ALL_QUESTION =
  "Discard all and abort? Every tracked file goes back to HEAD and files the operation added are removed: " +
  "unstaged changes to tracked files are lost.";

// The end that keeps everything as it is, offered only after a refusal named it: the way out of an
// operation that can neither continue nor abort.
const QUIT_AND_KEEP = "Quit and keep everything as it is";
const QUIT_QUESTION =
  "Quit and keep everything as it is? The operation ends where it stands: HEAD, the branches, the index and the " +
  "files are left as they are, and no commit is moved.";

// Sends the abort under the progress bar (`choice`: the forced way back or the quit, when chosen):
// its summary, or the refusal's text.
async function requestAbort(repo, choice) {
  progress("Aborting Git operation...");
  try {
    return { summary: await invoke("abort_conflict_operation", { ...choice, expectedRepo: repo }) };
  } catch (error) {
    return { refusal: errorText(error) };
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function abortConflictOperation() {
  const repo = S.repo;
  if (!repo) return;
  if (!window.confirm(ABORT_OPERATION_QUESTION) || S.repo !== repo) return;
  let answer = await requestAbort(repo, {});
  if (S.repo !== repo) return;
  if ("refusal" in answer && answer.refusal.includes(DISCARD_ALL_AND_ABORT)) {
    if (!window.confirm(answer.refusal + "\n\n" + DISCARD_ALL_QUESTION) || S.repo !== repo) return;
    answer = await requestAbort(repo, { discardAll: true });
    if (S.repo !== repo) return;
  }
  if ("refusal" in answer && answer.refusal.includes(QUIT_AND_KEEP)) {
    answer = await offerQuit(repo, answer.refusal);
    if (!answer) return;
  }
  if ("refusal" in answer) {
    toast("Could not abort Git operation: " + answer.refusal, true);
    return;
  }
  await afterOperationEnded(repo, answer.summary);
}

// Offers the quit that `refusal` names: the quit's answer, or null when declined or the repository changed.
async function offerQuit(repo, refusal) {
  if (!window.confirm(refusal + "\n\n" + QUIT_QUESTION) || S.repo !== repo) return null;
  const answer = await requestAbort(repo, { quit: true });
  return S.repo === repo ? answer : null;
}

// The views after an abort or a quit: back to the graph, its summary, every view reloaded.
async function afterOperationEnded(repo, summary) {
  conflictDeleteResolution = null;
  backToGraphView();
  toast(String(summary));
  progress("Aborting Git operation...");
  try {
    await refreshAfterGitMutation(repo, "Aborting Git operation");
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function continueConflictOperation() {
  const repo = S.repo;
  if (!repo) return;
  // From the conflict view one click continues: the result shown is marked resolved first.
  const shown = conflictShownForContinue();
  if (shown) {
    try {
      // Declined, or the repository changed meanwhile.
      if (!(await resolveShownConflict(repo, shown, document.getElementById("conflict-result")))) return;
    } catch (error) {
      if (S.repo === repo) {
        toast("Failed to mark resolved: " + errorText(error), true);
        hideProgress();
      }
      return;
    }
  }
  progress("Continuing Git operation...");
  try {
    let summary;
    try {
      summary = await invoke("continue_conflict_operation", { expectedRepo: repo });
    } catch (error) {
      if (S.repo !== repo) return;
      const refusal = errorText(error);
      if (refusal.includes(QUIT_AND_KEEP)) {
        hideProgress();
        const quit = await offerQuit(repo, refusal);
        if (quit && "summary" in quit) {
          await afterOperationEnded(repo, quit.summary);
          return;
        }
        if (S.repo !== repo) return;
        if (quit) toast("Could not quit Git operation: " + quit.refusal, true);
        else toast("Could not continue Git operation: " + refusal, true);
        await loadStatus();
        return;
      }
      toast("Could not continue Git operation: " + refusal, true);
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
