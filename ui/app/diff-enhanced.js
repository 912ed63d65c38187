// Diff view of working-tree files with hunk and line actions.
"use strict";

const PARTIAL_ACTION_BLOCKING_STATUSES = ["renamed", "copied", "typechanged"];

// Numbers the clearing draws of each container so that an older draw never appends.
let diffDrawSequence = 0;

function allowsPartialActions(file) {
  return !file.preview_truncated && !file.is_binary && file.old_path == null &&
    !PARTIAL_ACTION_BLOCKING_STATUSES.includes(file.status);
}

function isNewFileDiff(file) {
  return file.status === "added" || file.status === "untracked";
}

// The paths a whole-file action sends: the rename source (when any) and the path, once each.
function fileActionPaths(file) {
  const paths = [];
  if (file.old_path) paths.push(file.old_path);
  if (!paths.includes(file.path)) paths.push(file.path);
  return paths;
}

// One all-added hunk for a new file's text, one line per piece between line feeds (a final line
// feed leaves an empty last piece). Each line keeps its line feed, as diff lines do, so that CRLF
// text keeps its CRs; and it is a new-file hunk, so the line operations take the file as absent
// on the other side rather than matching it line by line.
function newFileHunk(content) {
  const parts = String(content).split("\n");
  const pieces = parts.map((part, index) => (index < parts.length - 1 ? part + "\n" : part));
  return {
    old_start: 0,
    old_lines: 0,
    new_start: 1,
    new_lines: pieces.length,
    is_new_file: true,
    is_deleted_file: false,
    has_no_newline_marker: false,
    header: "@@ -0,0 +1," + pieces.length + " @@",
    lines: pieces.map((piece, index) => ({
      line_type: "add",
      content: piece,
      old_line_number: null,
      new_line_number: index + 1,
      staged: false,
    })),
  };
}

function renderDiff(diff) {
  return renderDiffWithHunks(diff, "diff-view-content", true);
}

function renderHistoryDiff(diff, clear = true) {
  return renderDiffWithHunks(diff, "diff-view-content", clear);
}

async function renderDiffWithHunks(diff, containerId = "diff-view-content", clear = true, options = {}) {
  const container = document.getElementById(containerId);
  if (!container) return;
  const files = diff == null ? [] : Array.isArray(diff) ? diff : [diff];
  if (files.length === 0) {
    if (clear) {
      container.dataset.diffDraw = String(++diffDrawSequence);
      container.innerHTML = '<div class="empty-sm">No changes to display</div>';
    }
    return;
  }
  const expectedRepo = options && options.expectedRepo !== undefined ? options.expectedRepo : S.repo;
  const requestCurrent = options && typeof options.isCurrentRequest === "function" ? options.isCurrentRequest : () => true;
  let isCurrent = requestCurrent;
  if (clear) {
    const draw = String(++diffDrawSequence);
    container.dataset.diffDraw = draw;
    container.innerHTML = "";
    isCurrent = () => container.dataset.diffDraw === draw && requestCurrent();
  }
  for (const file of files) {
    if (S.repo !== expectedRepo || !isCurrent()) return;
    await renderStagingFileDiff(container, file, expectedRepo, isCurrent);
    if (S.repo !== expectedRepo) return;
  }
}

function diffActionButton(label, title, danger, action) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = danger ? "btn-sm danger" : "btn-sm";
  button.textContent = label;
  if (title) button.title = title;
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    action();
  });
  return button;
}

async function renderStagingFileDiff(container, file, expectedRepo, isCurrent) {
  const section = S.selectedFile ? S.selectedFile.section : "unstaged";
  const wrap = document.createElement("div");
  wrap.className = "diff-file-wrap";
  wrap.dataset.path = file.path;
  wrap.dataset.section = section;
  wrap.dataset.expectedRepo = expectedRepo || "";
  wrap.fileDiff = file;

  const status = file.status || "modified";
  const header = document.createElement("div");
  header.className = "diff-file-hdr";
  header.innerHTML =
    '<span class="diff-badge ' + escAttr(statusClass(status)) + '">' + esc(status) + "</span>" +
    '<span class="diff-file-path">' + esc(file.path) + "</span>";
  wrap.appendChild(header);

  let hunks = Array.isArray(file.hunks) ? file.hunks : [];
  if (file.is_binary) {
    header.insertAdjacentHTML("beforeend", '<span class="diff-file-binary">Binary file</span>');
    // A change of type with a binary side keeps the other side's lines, as git shows them.
    if (hunks.length === 0) {
      container.appendChild(wrap);
      return;
    }
  }

  const isNew = isNewFileDiff(file);
  // An untracked file's text is the working file; a staged one's is in the index, not on disk.
  if (hunks.length === 0 && isNew && section !== "staged" && S.repo) {
    hunks = await fetchNewFileHunks(file.path, expectedRepo, file);
    if (S.repo !== expectedRepo || !isCurrent()) return;
  }

  let stats = "";
  if (file.additions) stats += '<span class="add">+' + esc(file.additions) + "</span> ";
  if (file.deletions) stats += '<span class="del">-' + esc(file.deletions) + "</span>";
  if (stats) header.insertAdjacentHTML("beforeend", '<span class="diff-file-stats">' + stats.trim() + "</span>");

  const actions = document.createElement("div");
  actions.className = "diff-file-actions";
  const run = (kind) => () => runFileAction(kind, file, expectedRepo);
  if (section === "staged") {
    if (isNew) actions.appendChild(diffActionButton("Unstage File", "", false, run("unstage-file")));
    else {
      actions.appendChild(diffActionButton("Stage All", "Stage all changes in this file", false, run("stage-all")));
      actions.appendChild(diffActionButton("Unstage All", "Unstage all changes in this file", false, run("unstage-all")));
    }
  } else if (isNew) {
    actions.appendChild(diffActionButton("Stage File", "", false, run("stage-file")));
    actions.appendChild(diffActionButton("Discard", "", true, run("discard")));
  } else {
    actions.appendChild(diffActionButton("Stage All", "Stage all changes in this file", false, run("stage-all")));
    actions.appendChild(diffActionButton("Discard All", "Discard all changes in this file", true, run("discard-all")));
  }
  header.appendChild(actions);

  const partial = allowsPartialActions(file);
  let note = "";
  if (file.preview_truncated) {
    note = "Diff preview is truncated; line and hunk actions are disabled. Use the file actions above to operate on the complete file.";
  } else if (!partial) {
    note = "Partial actions are unavailable for this " + status + " change. Use the file actions above or the Changes list.";
  }
  if (note) wrap.insertAdjacentHTML("beforeend", '<div class="diff-truncated diff-note">' + esc(note) + "</div>");

  if (hunks.length === 0) {
    const text = file.preview_truncated
      ? "File preview is truncated; use Stage File to stage the complete file."
      : "No diff available for this file";
    wrap.insertAdjacentHTML("beforeend", '<div class="diff-truncated">' + esc(text) + "</div>");
  }
  // A long diff keeps its hunk headers and draws its lines in chunks near the view.
  const rows = hunks.reduce((sum, hunk) => sum + 1 + (Array.isArray(hunk.lines) ? hunk.lines.length : 0), 0);
  const lazy = rows >= LAZY_ROWS_MIN;
  hunks.forEach((hunk, index) => {
    wrap.appendChild(renderDiffHunk(file, hunk, index, section, partial, isNew, expectedRepo, lazy));
  });
  container.appendChild(wrap);
  watchLazyChunks(wrap);
}

function renderDiffHunk(file, hunk, hunkIndex, section, partial, isNew, expectedRepo, lazy = false) {
  const staged = section === "staged";
  const element = document.createElement("div");
  element.className = "diff-hunk";
  element.dataset.hunkIndex = String(hunkIndex);

  const header = document.createElement("div");
  header.className = "diff-hunk-hdr";
  header.innerHTML =
    '<span class="hunk-state-badge ' + (staged ? "staged" : "unstaged") + '">' + (staged ? "staged" : "unstaged") + "</span>" +
    '<span class="hunk-hdr-text">' + esc(hunk.header || "@@") + "</span>";
  const lines = Array.isArray(hunk.lines) ? hunk.lines : [];
  const hasChanges = lines.some((line) => line.line_type === "add" || line.line_type === "del");
  if (!isNew && partial && hasChanges) {
    const actions = document.createElement("div");
    actions.className = "hunk-actions";
    actions.appendChild(diffActionButton(staged ? "Unstage Hunk" : "Stage Hunk", "", false,
      () => stageHunk(hunkIndex, file, section, expectedRepo)));
    if (!staged) {
      actions.appendChild(diffActionButton("Discard Hunk", "", true, () => discardHunk(hunkIndex, file, expectedRepo)));
    }
    header.appendChild(actions);
  }
  element.appendChild(header);

  const lineElement = (line, lineIndex) => renderDiffLine(file, hunk, line, lineIndex, staged, partial, expectedRepo);
  if (!lazy) {
    lines.forEach((line, lineIndex) => element.appendChild(lineElement(line, lineIndex)));
    return element;
  }
  for (let start = 0; start < lines.length; start += LAZY_CHUNK_ROWS) {
    const slice = lines.slice(start, start + LAZY_CHUNK_ROWS);
    appendLazyChunk(element, "diff-lines", slice.length * DIFF_LINE_HEIGHT,
      () => slice.map((line, offset) => lineElement(line, start + offset)), diffRowsMinWidth([hunk]));
  }
  return element;
}

function renderDiffLine(file, hunk, line, lineIndex, staged, partial, expectedRepo) {
  const isChange = line.line_type === "add" || line.line_type === "del";
  const type = isChange ? line.line_type : "context";
  const element = document.createElement("div");
  element.className = "diff-line " + type + (staged && isChange ? " staged" : "");
  element.dataset.lineIndex = String(lineIndex);
  const sign = line.line_type === "add" ? "+" : line.line_type === "del" ? "\u2212" : " ";
  const text = String(line.content == null ? "" : line.content).replace(/\r?\n$/, "");
  element.innerHTML =
    (isChange && partial ? '<input type="checkbox" class="line-checkbox">' : "") +
    diffGutterHTML(line) +
    '<span class="diff-sign">' + sign + "</span>" +
    '<span class="diff-content">' + esc(text) + "</span>";
  if (isChange && partial) {
    element.title = "Click to " + (staged ? "unstage" : "stage") + " this line";
    element.addEventListener("click", () => toggleLineStage(file.path, hunk, lineIndex, staged, expectedRepo));
    if (!staged) {
      element.addEventListener("contextmenu", (event) => {
        const menu = document.getElementById("ctx-menu");
        const items = document.getElementById("ctx-items");
        if (!menu || !items) return;
        event.preventDefault();
        items.innerHTML = "";
        appendContextMenuItem(items, "Discard this line", () => discardDiffLine(file.path, hunk, lineIndex, expectedRepo),
          { danger: true });
        positionContextMenu(menu, event);
      });
    }
  }
  return element;
}

// After a successful change: the lists, then the selected file's diff.
async function reloadAfterDiffAction(expectedRepo) {
  await loadStatus();
  if (S.repo === expectedRepo) await refreshCurrentDiffView();
}

async function runFileAction(kind, file, expectedRepo) {
  if (!expectedRepo || S.repo !== expectedRepo) return;
  const paths = fileActionPaths(file);
  const filename = lastPathPart(file.path);
  const actions = {
    "stage-file": { command: "stage_files", done: "Staged: " + filename },
    "stage-all": { command: "stage_files", done: "All changes staged" },
    "unstage-file": { command: "unstage_files", done: "All changes unstaged" },
    "unstage-all": { command: "unstage_files", done: "All changes unstaged" },
    discard: { command: "discard_changes", done: "Discarded: " + filename, discard: true },
    "discard-all": { command: "discard_changes", done: "Discarded: " + filename, discard: true },
  };
  const action = actions[kind];
  if (action.discard) {
    const confirmed = await confirmDiscardAction('Discard all changes in "' + file.path + '"? This cannot be undone.');
    if (!confirmed || S.repo !== expectedRepo) return;
  }
  try {
    await invoke(action.command, { paths, expectedRepo });
    if (S.repo !== expectedRepo) return;
    toast(action.done);
    await reloadAfterDiffAction(expectedRepo);
  } catch (error) {
    if (S.repo !== expectedRepo) return;
    toast("Failed: " + errorText(error), true);
    if (action.discard) await reloadAfterDiffAction(expectedRepo);
  }
}

async function stageHunk(hunkIndex, fileDiff, section, expectedRepo) {
  const repo = expectedRepo || S.repo;
  const staged = section === "staged" || (Boolean(S.selectedFile) && S.selectedFile.section === "staged");
  const hunk = fileDiff && Array.isArray(fileDiff.hunks) ? fileDiff.hunks[hunkIndex] : null;
  if (!fileDiff || !fileDiff.path || !hunk) {
    toast("No hunk to stage", true);
    return;
  }
  if (!repo || S.repo !== repo) return;
  try {
    await invoke("stage_hunk", { path: fileDiff.path, hunk, isStaged: staged, expectedRepo: repo });
    if (S.repo !== repo) return;
    toast(staged ? "Hunk unstaged" : "Hunk staged");
    await reloadAfterDiffAction(repo);
  } catch (error) {
    if (S.repo === repo) toast("Failed to stage hunk: " + errorText(error), true);
  }
}

async function discardHunk(hunkIndex, fileDiff, expectedRepo) {
  const repo = expectedRepo || S.repo;
  const hunk = fileDiff && Array.isArray(fileDiff.hunks) ? fileDiff.hunks[hunkIndex] : null;
  if (!fileDiff || !fileDiff.path || !hunk) {
    toast("No hunk to discard", true);
    return;
  }
  if (!repo || S.repo !== repo) return;
  const confirmed = await confirmDiscardAction("Discard changes in this hunk? This cannot be undone.");
  if (!confirmed || S.repo !== repo) return;
  try {
    await invoke("discard_hunk", { path: fileDiff.path, hunk, expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Hunk discarded");
    await reloadAfterDiffAction(repo);
  } catch (error) {
    if (S.repo !== repo) return;
    toast("Failed to discard hunk: " + errorText(error), true);
    await reloadAfterDiffAction(repo);
  }
}

// Line ticks run one at a time, each after the previous one's redraw. A tick made while another
// was on its way was made on a diff drawn before that one staged or unstaged its line: it is found
// again in the file's diff as it is now, by its place on the side that staging leaves alone.
let lineToggleChain = Promise.resolve();
let lineTogglesPending = 0;

function toggleLineStage(path, hunk, lineIndex, viewingStaged, expectedRepo) {
  const repo = expectedRepo || S.repo;
  if (!repo || S.repo !== repo) return Promise.resolve();
  const staged = Boolean(viewingStaged);
  const drawnBehind = lineTogglesPending > 0;
  const anchor = diffLineAnchor(hunk, lineIndex, staged);
  lineTogglesPending += 1;
  const run = lineToggleChain
    .then(() => runLineToggle({ path, hunk, lineIndex, staged, repo, anchor, drawnBehind }))
    .finally(() => { lineTogglesPending -= 1; });
  lineToggleChain = run.catch(() => {});
  return run;
}

async function runLineToggle({ path, hunk, lineIndex, staged, repo, anchor, drawnBehind }) {
  if (S.repo !== repo) return;
  try {
    let target = { hunk, lineIndex };
    if (drawnBehind) {
      target = await findLineInCurrentDiff(path, staged, repo, anchor);
      if (S.repo !== repo) return;
      if (!target) {
        toast("Failed to toggle line: the line is no longer in the diff", true);
        await reloadAfterDiffAction(repo);
        return;
      }
    }
    await invoke("stage_lines", {
      path, hunk: target.hunk, lineIndices: [target.lineIndex], isStaged: staged, expectedRepo: repo,
    });
    if (S.repo !== repo) return;
    toast(staged ? "Line unstaged" : "Line staged");
    await reloadAfterDiffAction(repo);
  } catch (error) {
    if (S.repo !== repo) return;
    toast("Failed to toggle line: " + lineActionErrorText(error), true);
    if (isStaleHunkError(error)) await reloadAfterDiffAction(repo);
  }
}

// The back end's words for a hunk that no longer matches the file, which name its lines.
function isStaleHunkError(error) {
  return /^(Content mismatch at line|Hunk applies beyond end of file|Hunk removal goes beyond end of file)/
    .test(errorText(error));
}

function lineActionErrorText(error) {
  return isStaleHunkError(error) ? "the file changed since its diff was drawn; the diff is shown anew" : errorText(error);
}

// The hunk and line index of `anchor` in the file's diff as it is now, or null.
async function findLineInCurrentDiff(path, staged, repo, anchor) {
  const diffs = await invoke("get_working_diff", { staged, path, expectedRepo: repo });
  if (S.repo !== repo) return null;
  const file = (diffs || []).find((diff) => diffMatchesPath(diff, path));
  if (!file) return null;
  let hunks = Array.isArray(file.hunks) ? file.hunks : [];
  if (hunks.length === 0 && isNewFileDiff(file)) hunks = await fetchNewFileHunks(file.path, repo, file);
  return findDiffLine(hunks, anchor, staged);
}

// Where a changed line stands on the side of the diff that staging it leaves alone: the working
// tree for the unstaged diff, HEAD for the staged one. A line of that side is known by its number
// there; a line of the other side by the number of the fixed side's next line and its order among
// such lines of the same text. Null for a context line.
function diffLineAnchor(hunk, lineIndex, staged) {
  const placed = placeHunkLines(hunk, staged);
  const line = placed[lineIndex];
  if (!line || line.type === "context") return null;
  return { type: line.type, content: line.content, at: line.at, nth: line.nth };
}

function placeHunkLines(hunk, staged) {
  const lines = hunk && Array.isArray(hunk.lines) ? hunk.lines : [];
  const fixedType = staged ? "del" : "add";
  let at = Number(staged ? hunk.old_start : hunk.new_start) || 0;
  // A hunk with no line on that side names the line before its place there.
  if (Number(staged ? hunk.old_lines : hunk.new_lines) === 0) at += 1;
  const seen = new Map();
  return lines.map((line) => {
    const type = line.line_type === "add" || line.line_type === "del" ? line.line_type : "context";
    const content = diffLineText(line.content);
    const placed = { type, content, at, nth: 0 };
    if (type === "context" || type === fixedType) {
      at += 1;
    } else {
      const key = at + "\n" + content;
      placed.nth = seen.get(key) || 0;
      seen.set(key, placed.nth + 1);
    }
    return placed;
  });
}

// The {hunk, lineIndex} among `hunks` that holds the line `anchor` names, or null.
function findDiffLine(hunks, anchor, staged) {
  if (!anchor) return null;
  for (const hunk of Array.isArray(hunks) ? hunks : []) {
    const placed = placeHunkLines(hunk, staged);
    const lineIndex = placed.findIndex((line) => line.type === anchor.type && line.at === anchor.at &&
      line.nth === anchor.nth && line.content === anchor.content);
    if (lineIndex >= 0) return { hunk, lineIndex };
  }
  return null;
}

async function discardDiffLine(path, hunk, lineIndex, expectedRepo) {
  const repo = expectedRepo || S.repo;
  if (!repo || S.repo !== repo) return;
  const line = hunk && Array.isArray(hunk.lines) ? hunk.lines[lineIndex] : null;
  const text = line ? String(line.content == null ? "" : line.content).trim() : "";
  let message = "Discard this line from the working tree?";
  if (text) message += "\n\n" + text.slice(0, 100);
  const confirmed = await confirmDiscardAction(message);
  if (!confirmed || S.repo !== repo) return;
  try {
    await invoke("discard_lines", { path, hunk, lineIndices: [lineIndex], expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Line discarded");
    await reloadAfterDiffAction(repo);
  } catch (error) {
    if (S.repo === repo) toast("Failed to discard line: " + errorText(error), true);
  }
}

async function refreshCurrentDiffView() {
  const selected = S.selectedFile ? { ...S.selectedFile } : null;
  const ticket = startViewRequest("working file diff");
  const repo = ticket.repo;
  if (!selected || !repo) return;
  try {
    const diffs = await invoke("get_working_diff", {
      staged: selected.section === "staged", path: selected.path, expectedRepo: repo,
    });
    const current = S.selectedFile;
    if (!ticket.isLatest() || !current || current.path !== selected.path || current.section !== selected.section) return;
    const match = (diffs || []).find((d) => d.path === selected.path || d.old_path === selected.path);
    await renderDiff(match || null);
  } catch (error) {
    if (isReportableLoadFailure(ticket, error)) console.error("Failed to refresh diff view:", error);
  }
}

// Hunks for a new file that the diff gave none for, built from the file's text.
async function fetchNewFileHunks(path, expectedRepo, fileDiff) {
  if (!S.repo || S.repo !== expectedRepo) return [];
  try {
    const preview = await invoke("read_file", { path, expectedRepo });
    if (S.repo !== expectedRepo) return [];
    if (!preview || preview.is_binary || typeof preview.content !== "string") return [];
    if (preview.truncated) {
      if (fileDiff) fileDiff.preview_truncated = true;
      return [];
    }
    return [newFileHunk(preview.content)];
  } catch (error) {
    // The diff view then says it has no lines to show.
    console.warn("Could not read new file for its preview:", error);
    return [];
  }
}
