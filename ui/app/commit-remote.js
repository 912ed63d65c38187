// Commit form, AI commit message, fetch, pull and push.
"use strict";

// ---- Commit form ----

const COMMIT_SUMMARY_LIMIT = 72;
const COMMIT_SUMMARY_WARN = 50;

// The summary and description typed before amend filled the form, or null.
let amendDraft = null;

function commitField(id) {
  return document.getElementById(id);
}

function updateCharCount() {
  const summary = commitField("commit-summary");
  const counter = commitField("char-count");
  if (!counter) return;
  const length = summary ? summary.value.length : 0;
  counter.textContent = length + "/" + COMMIT_SUMMARY_LIMIT;
  counter.className = "char-count" +
    (length > COMMIT_SUMMARY_LIMIT ? " over" : length > COMMIT_SUMMARY_WARN ? " warn" : "");
}

function updateCommitBtn() {
  const button = commitField("btn-do-commit");
  const amend = commitField("amend-cb");
  if (button) {
    const hasSummary = val("commit-summary") !== "";
    button.disabled = !(hasSummary && (S.staged.length > 0 || (amend && amend.checked)));
  }
  updateGenerateBtnVisibility();
}

function updateGenerateBtnVisibility() {
  const button = commitField("btn-generate-msg");
  if (!button) return;
  const show = S.staged.length > 0 && val("commit-summary") === "" &&
    !button.classList.contains("generating") && S.aiAvailable === true;
  button.classList.toggle("visible", show);
}

function headCommit() {
  return (S.commits || []).find((commit) => commit && commit.is_head === true) || null;
}

// Summary and description of a commit message, split at its first blank line.
function splitCommitMessage(message) {
  const text = String(message == null ? "" : message);
  const blank = /\n\s*\n/.exec(text);
  if (!blank) return { summary: text, description: "" };
  return {
    summary: text.slice(0, blank.index).replace(/[\r\n]+$/, ""),
    description: text.slice(blank.index).replace(/^\s+/, ""),
  };
}

function setCommitFields(summary, description) {
  const summaryField = commitField("commit-summary");
  const descriptionField = commitField("commit-desc");
  if (summaryField) summaryField.value = summary;
  if (descriptionField) descriptionField.value = description;
}

// A commit's message leaves the form at the click, so the next one can be typed while it runs.
// A commit that fails gives its message back to a form still as the click left it; a form that
// holds text typed since keeps it, and the failed message waits behind the "restore" button,
// which swaps the two: nothing typed is changed by an answer, mixed or lost.
// The form is one for every tab, but a held message belongs to the repository its commit was
// made in: the button shows only while that repository is open, and a commit that fails after
// the user went to another tab leaves its message held there.
const heldCommitForms = new Map();  // repository path → { form, failed } (else what was typed)

// The repository whose failed commit's message the form shows as it was given back, until the
// user edits it: a switch to another repository's tab holds it there rather than carrying it along.
let formGivenBackIn = null;

function heldCommitFormOf(repo) {
  return (repo && heldCommitForms.get(repo)) || null;
}

function readCommitForm() {
  const summaryField = commitField("commit-summary");
  const descriptionField = commitField("commit-desc");
  const amendBox = commitField("amend-cb");
  return {
    summary: summaryField ? summaryField.value : "",
    description: descriptionField ? descriptionField.value : "",
    amend: Boolean(amendBox && amendBox.checked),
    amendDraft,
  };
}

function writeCommitForm(form) {
  const amendBox = commitField("amend-cb");
  setCommitFields(form.summary, form.description);
  if (amendBox) amendBox.checked = form.amend && !amendBox.disabled;
  amendDraft = amendBox && amendBox.checked ? form.amendDraft : null;
  updateCharCount();
  updateCommitBtn();
}

const EMPTY_COMMIT_FORM = { summary: "", description: "", amend: false, amendDraft: null };

function commitFormEmpty(form) {
  return form.summary.trim() === "" && form.description.trim() === "" && !form.amend;
}

// Shows the restore button for the open repository's held message; run on every switch.
function showHeldCommitForm() {
  if (formGivenBackIn && formGivenBackIn !== S.repo && !heldCommitForms.has(formGivenBackIn)) {
    heldCommitForms.set(formGivenBackIn, { form: readCommitForm(), failed: true });
    writeCommitForm(EMPTY_COMMIT_FORM);
  }
  if (formGivenBackIn !== S.repo) formGivenBackIn = null;
  const button = commitField("btn-restore-commit-msg");
  if (!button) return;
  const held = heldCommitFormOf(S.repo);
  button.classList.toggle("hidden", !held);
  if (!held) return;
  button.textContent = held.failed ? "Restore failed message" : "Restore typed message";
  button.title = held.failed
    ? "Put the message of the commit that failed back in the form; what is typed there now is kept behind this button"
    : "Put back the message typed before the failed one was restored";
}

// Takes the form as typed when Commit was clicked, and leaves it empty for the next commit.
function takeCommitForm() {
  formGivenBackIn = null;
  const taken = readCommitForm();
  writeCommitForm(EMPTY_COMMIT_FORM);
  return taken;
}

// Gives the message of a commit that failed in `repo` back; answers whether it is in the form now.
function giveBackCommitForm(taken, repo) {
  if (S.repo === repo && commitFormEmpty(readCommitForm())) {
    writeCommitForm(taken);
    formGivenBackIn = repo;
    return true;
  }
  heldCommitForms.set(repo, { form: taken, failed: true });
  showHeldCommitForm();
  return false;
}

// The restore button: swaps the open repository's held message and the form's.
function swapHeldCommitForm() {
  const repo = S.repo;
  const held = heldCommitFormOf(repo);
  if (!held) return;
  const shown = readCommitForm();
  formGivenBackIn = null;
  writeCommitForm(held.form);
  if (commitFormEmpty(shown)) heldCommitForms.delete(repo);
  else heldCommitForms.set(repo, { form: shown, failed: !held.failed });
  showHeldCommitForm();
  const summaryField = commitField("commit-summary");
  if (summaryField) summaryField.focus();
}

function onAmendToggle() {
  const box = commitField("amend-cb");
  if (!box) return;
  if (box.checked) {
    const head = headCommit();
    if (!head) {
      box.checked = false;
      toast("Nothing to amend: no commits yet", true);
      return;
    }
    const summaryField = commitField("commit-summary");
    const descriptionField = commitField("commit-desc");
    amendDraft = {
      summary: summaryField ? summaryField.value : "",
      description: descriptionField ? descriptionField.value : "",
    };
    const parts = splitCommitMessage(head.message);
    setCommitFields(parts.summary, parts.description);
  } else if (amendDraft) {
    setCommitFields(amendDraft.summary, amendDraft.description);
    amendDraft = null;
  }
  updateCharCount();
  updateCommitBtn();
}

function refreshAmendAvailability() {
  const box = commitField("amend-cb");
  if (!box) return;
  const head = headCommit();
  box.disabled = !head;
  const label = box.closest("label");
  if (label) {
    label.title = head
      ? "Rewrite the last commit with the staged changes and/or a new message"
      : "Nothing to amend: no commits yet";
  }
  if (!head && box.checked) {
    box.checked = false;
    amendDraft = null;
    updateCommitBtn();
  }
}

function signCommitChoice(mode) {
  if (mode === "sign") return true;
  if (mode === "unsigned") return false;
  return null;
}

// The author identity of the page settings for a new commit; nulls when unset or unreadable.
function configuredCommitAuthor() {
  const author = { authorName: null, authorEmail: null };
  try {
    const settings = JSON.parse(localStorage.getItem("tolv-settings") || "{}") || {};
    const name = typeof settings.gitName === "string" ? settings.gitName.trim() : "";
    const email = typeof settings.gitEmail === "string" ? settings.gitEmail.trim() : "";
    author.authorName = name || null;
    author.authorEmail = email || null;
  } catch (error) {
    console.warn("Could not read configured Git author identity:", error);
    author.authorName = null;
    author.authorEmail = null;
  }
  return author;
}

async function doCommit() {
  const repo = S.repo;
  if (!repo) {
    toast("Open a repository first", true);
    return;
  }
  const summary = val("commit-summary");
  const description = val("commit-desc");
  const amendBox = commitField("amend-cb");
  const amend = Boolean(amendBox && amendBox.checked);
  const signingMode = val("commit-signing-mode") || "default";
  const signoffBox = commitField("commit-signoff");
  const signoff = Boolean(signoffBox && signoffBox.checked);
  if (!summary) {
    toast("Please enter a commit message", true);
    return;
  }
  if (S.staged.length === 0 && !amend) {
    toast("No staged files to commit", true);
    return;
  }
  const message = description ? summary + "\n\n" + description : summary;
  const author = amend ? { authorName: null, authorEmail: null } : configuredCommitAuthor();
  const taken = takeCommitForm();
  // The progress is the commit's own: it ends when the commit answers, not after the refresh.
  progress(amend ? "Amending..." : "Committing...");
  let id;
  try {
    id = await invoke("commit", {
      message,
      authorName: author.authorName,
      authorEmail: author.authorEmail,
      amend,
      signCommit: signCommitChoice(signingMode),
      signoff,
      expectedRepo: repo,
    });
  } catch (error) {
    if (S.repo === repo) hideProgress();
    giveBackCommitForm(taken, repo);
    if (S.repo !== repo) return;
    toast((amend ? "Amend failed: " : "Commit failed: ") + errorText(error), true);
    await refreshAfterFailedGitOperation(repo, amend ? "Amend" : "Commit");
    return;
  }
  if (S.repo !== repo) return;
  hideProgress();
  toast((amend ? "Amended: " : "Committed: ") + String(id).slice(0, 7));
  try {
    await refreshAll();
  } catch (error) {
    if (S.repo === repo) {
      console.error("Commit succeeded, but repository refresh failed:", error);
      toast("Commit succeeded, but some repository views could not refresh: " + errorText(error), true);
    }
  }
}

// ---- AI commit message ----

const COMMIT_FILE_CATEGORIES = [
  { label: "- Source code: ", pattern: /\.(js|ts|jsx|tsx|py|rs|go|java|rb|php)$|^src\/|^lib\/|^app\//i },
  { label: "- Tests: ", pattern: /\.(test|spec)\.|^tests\/|^__tests__\/|^e2e\/|\.test\.|[\/]test[\/]/i },
  { label: "- Config: ", pattern: /\.(json|yaml|yml|toml|ini|conf|config)$|package\.json|tsconfig|eslint|prettier/i },
  { label: "- Documentation: ", pattern: /\.(md|txt|rst)$|^docs\/|^README|CHANGELOG|LICENSE/i },
  { label: "- Styles: ", pattern: /\.(css|scss|sass|less|styl)$|style/i },
  { label: "- Assets: ", pattern: /\.(png|jpg|jpeg|gif|svg|ico|woff|woff2|ttf|eot)$|^assets\/|^public\//i },
];

const COMMIT_DETAIL_FILE_LIMIT = 10;
const COMMIT_DIFF_TEXT_LIMIT = 1000;

const COMMIT_PROMPT_INSTRUCTIONS = [
  "## ANALYSIS INSTRUCTIONS",
  "",
  "1. **Understand the Intent**: ",
  "   - What is the PRIMARY purpose of these changes?",
  "   - Is this a new feature, bug fix, refactor, performance improvement, or documentation update?",
  "   - Are there multiple independent changes that should be separate commits?",
  "",
  "2. **Determine Commit Type**:",
  "   - `feat`: New feature or significant enhancement",
  "   - `fix`: Bug fix",
  "   - `refactor`: Code restructuring without behavior change",
  "   - `perf`: Performance improvement",
  "   - `test`: Adding/updating tests",
  "   - `docs`: Documentation changes",
  "   - `chore`: Build process, dependencies, config updates",
  "   - `style`: Code formatting, semicolons, etc. (no logic change)",
  "",
  "3. **Scope Selection**:",
  "   - Choose an appropriate scope based on the main component/module affected",
  "   - Examples: `auth`, `api`, `ui`, `db`, `config`, `tests`",
  "",
  "4. **Summary Line Rules**:",
  "   - Maximum 72 characters",
  '   - Imperative mood: "Add" not "Added", "Fix" not "Fixed"',
  "   - No period at the end",
  '   - Be specific: "fix login bug" → "fix(auth): prevent token expiration on refresh"',
  "",
  "5. **Extended Description** (include if helpful):",
  "   - Explain WHY the change was made (not just what)",
  "   - Mention any breaking changes",
  "   - Reference related issues/tickets if apparent",
  "   - Describe any side effects or considerations",
  "",
  "6. **Split Detection**:",
  "   - If changes affect completely unrelated areas (e.g., auth + UI styling + database)",
  "   - If some changes are features while others are bug fixes",
  "   - If one logical change is mixed with formatting/cleanup",
  "   - Then suggest splitting into multiple commits",
  "",
  "## RESPONSE FORMAT",
  "",
  "IMPORTANT: Return ONLY a valid JSON object. Do NOT wrap in markdown code blocks. Do NOT add any text before or after the JSON.",
  "",
  "The response must be valid JSON in this exact structure:",
  "",
  "{",
  '  "summary": "type(scope): description",',
  '  "description": "Detailed explanation...\\n\\n- Change detail 1\\n- Change detail 2",',
  '  "type": "feat|fix|refactor|perf|test|docs|chore|style",',
  '  "scope": "component-name",',
  '  "breaking": false,',
  '  "shouldSplit": false,',
  '  "splitReason": "If shouldSplit is true, explain why",',
  '  "suggestions": [',
  "    {",
  '      "files": ["file1.js", "file2.js"],',
  '      "summary": "type(scope): description for this group",',
  '      "description": "Why these files go together",',
  '      "type": "feat|fix|etc"',
  "    }",
  "  ]",
  "}",
  "",
  "Guidelines:",
  "- Return ONLY the JSON object, no other text",
  '- Set "shouldSplit": true ONLY if changes are truly unrelated and should be separate commits',
  "- For CSS+JS changes that work together (like styling a new component), use shouldSplit: false",
  '- "description" can be empty "" if the summary is self-explanatory',
  '- "breaking": true only if this breaks backward compatibility',
].join("\n");

// The change type of a staged file diff: "added", "deleted", "renamed", "modified", or "other"
// (copied, type changed and the like: labelled MODIFIED but counted in none of the four).
function commitChangeType(fileDiff) {
  const status = fileDiff && fileDiff.status;
  if (status === "added" || status === "untracked") return "added";
  if (status === "deleted" || status === "renamed" || status === "modified") return status;
  return "other";
}

// A file diff as unified diff text: each hunk's header, then its lines with "+", "-" or " ".
function commitDiffText(fileDiff) {
  const out = [];
  for (const hunk of (fileDiff && fileDiff.hunks) || []) {
    out.push(hunk.header || "@@");
    for (const line of hunk.lines || []) {
      const sign = line.line_type === "add" ? "+" : line.line_type === "del" ? "-" : " ";
      out.push(sign + String(line.content == null ? "" : line.content).replace(/\r?\n$/, ""));
    }
  }
  return out.join("\n");
}

function commitCodePatterns(diffText) {
  const patterns = {
    newFunctions: [], newClasses: [], newComponents: [], apiEndpoints: [], newImports: [], removedFunctions: [],
  };
  for (const line of String(diffText).split("\n")) {
    if (line.startsWith("+") && !line.startsWith("+++")) {
      if (/\b(function|def|fn|const|let|var)\s+\w+\s*\(/.test(line)) patterns.newFunctions.push(line);
      if (/\b(class|interface|type|struct|enum)\s+\w+/.test(line)) patterns.newClasses.push(line);
      if (/\b(component|Component|React\.createClass|Vue\.component)/i.test(line)) patterns.newComponents.push(line);
      if (/\b(router\.(get|post|put|delete|patch)|@Get|@Post|app\.(get|post))/i.test(line)) patterns.apiEndpoints.push(line);
      if (/^(import|from|require|use|using)\s/.test(line.slice(1))) patterns.newImports.push(line);
    } else if (line.startsWith("-") && !line.startsWith("---")) {
      if (/\b(function|def|fn)\s+\w+/.test(line)) patterns.removedFunctions.push(line);
    }
  }
  return patterns;
}

// The prompt for a commit message from the staged files: [{path, type, diff}], type as
// commitChangeType answers it.
function buildCommitPrompt(diffs) {
  const count = (type) => diffs.filter((d) => d.type === type).length;
  const analysed = diffs.map((d) => ({ ...d, patterns: commitCodePatterns(d.diff) }));
  const total = (key) => analysed.reduce((sum, d) => sum + d.patterns[key].length, 0);
  const summary = {
    newFunctions: total("newFunctions"),
    newClasses: total("newClasses"),
    newComponents: total("newComponents"),
    newEndpoints: total("apiEndpoints"),
    newImports: total("newImports"),
    removedFunctions: total("removedFunctions"),
  };
  const categoryLines = COMMIT_FILE_CATEGORIES.map(({ label, pattern }) => {
    const paths = diffs.filter((d) => pattern.test(d.path)).map((d) => d.path);
    return paths.length ? label + paths.join(", ") : "";
  });
  const patternLines = [
    summary.newFunctions ? `- ${summary.newFunctions} new function(s) added` : "",
    summary.newClasses ? `- ${summary.newClasses} new class/interface(s) added` : "",
    summary.newComponents ? `- ${summary.newComponents} new component(s) added` : "",
    summary.newEndpoints ? `- ${summary.newEndpoints} new API endpoint(s)` : "",
    summary.newImports ? `- ${summary.newImports} new import(s)` : "",
    summary.removedFunctions ? `- ${summary.removedFunctions} function(s) removed` : "",
    diffs.some((d) => d.type === "deleted") ? "- Files have been deleted" : "",
    diffs.some((d) => d.type === "renamed") ? "- Files have been renamed/moved" : "",
  ];
  const blocks = analysed.slice(0, COMMIT_DETAIL_FILE_LIMIT).map((d) => {
    const p = d.patterns;
    const keyChanges = [
      p.newFunctions.length ? `${p.newFunctions.length} new function(s)` : "",
      p.newClasses.length ? `${p.newClasses.length} new class(es)` : "",
      p.newComponents.length ? `${p.newComponents.length} new component(s)` : "",
      p.apiEndpoints.length ? `${p.apiEndpoints.length} API endpoint(s)` : "",
      p.removedFunctions.length ? `removed ${p.removedFunctions.length} function(s)` : "",
    ].filter(Boolean);
    const label = { added: "ADDED", deleted: "DELETED", renamed: "RENAMED" }[d.type] || "MODIFIED";
    const text = String(d.diff);
    const shown = text.length > COMMIT_DIFF_TEXT_LIMIT ? text.slice(0, COMMIT_DIFF_TEXT_LIMIT) + "\n... (truncated)" : text;
    return [
      `FILE: ${d.path} (${label})`,
      "KEY CHANGES: " + (keyChanges.length ? keyChanges.join(", ") : "various modifications"),
      "```diff",
      shown,
      "```",
    ].join("\n");
  });
  const more = diffs.length > COMMIT_DETAIL_FILE_LIMIT
    ? `\n... and ${diffs.length - COMMIT_DETAIL_FILE_LIMIT} more files`
    : "";
  return [
    "You are an expert Git commit message generator. Analyze the following staged changes thoroughly and generate a high-quality commit message.",
    "",
    "## CHANGE OVERVIEW",
    "",
    `**Files Changed:** ${diffs.length}`,
    "- Added: " + count("added"),
    "- Modified: " + count("modified"),
    "- Deleted: " + count("deleted"),
    "- Renamed: " + count("renamed"),
    "",
    "**File Categories:**",
    ...categoryLines,
    "",
    "**Code Patterns Detected:**",
    ...patternLines,
    "",
    "## DETAILED CHANGES",
    "",
    blocks.join("\n\n---\n\n"),
    more,
    "",
    COMMIT_PROMPT_INSTRUCTIONS,
  ].join("\n");
}

const CONVENTIONAL_SUMMARY = /^(feat|fix|refactor|perf|test|docs|chore|style)(\([^)]+\))?:/;

// A reply that holds no JSON object: its first conventional line (else its first line) as summary.
function fallbackCommitReply(content) {
  const lines = String(content == null ? "" : content).trim().split(/\r?\n/).filter((line) => line.trim() !== "");
  let summary = lines.find((line) => CONVENTIONAL_SUMMARY.test(line)) || "";
  if (!summary && lines.length) summary = lines[0].replace(/^[\s\-*#`]+/, "").slice(0, COMMIT_SUMMARY_LIMIT);
  if (!summary) summary = "Update files";
  return {
    summary,
    description: lines.slice(1).join("\n").trim(),
    type: "chore",
    scope: "",
    breaking: false,
    shouldSplit: false,
    splitReason: "",
    suggestions: [],
  };
}

function parseCommitReply(content) {
  const reply = typeof content === "string" ? content : "";
  let text = reply;
  const fenced = /```(?:json)?\s*([\s\S]*?)```/.exec(text);
  if (fenced) text = fenced[1].trim();
  const start = text.indexOf("{");
  const end = text.lastIndexOf("}");
  try {
    if (start === -1 || end < start) throw new Error("No JSON object in the reply");
    const parsed = JSON.parse(text.slice(start, end + 1));
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error("The reply is not a JSON object");
    return parsed;
  } catch (error) {
    console.warn("Could not parse the generated commit message as JSON:", error, reply);
    return fallbackCommitReply(reply);
  }
}

function proposesSplit(result) {
  return result.shouldSplit === true && Array.isArray(result.suggestions) && result.suggestions.length > 0;
}

// The description field's text: the model's description, with its split proposal when it made one.
function commitDescriptionFrom(result) {
  const description = typeof result.description === "string" ? result.description : "";
  if (!proposesSplit(result)) return description;
  const suggestions = result.suggestions.map((s, i) => {
    const files = Array.isArray(s.files) && s.files.length ? s.files.join(", ") : "various files";
    let text = `[${i + 1}] ${s.summary}\n   Files: ${files}`;
    if (s.description) text += "\n   " + s.description;
    return text;
  });
  let text = result.splitReason ? `💡 Why split: ${result.splitReason}\n\n` : "";
  if (description) text += description + "\n\n";
  text += `⚠️ AI recommends splitting into ${result.suggestions.length} commits:\n\n` + suggestions.join("\n\n");
  return text;
}

function generationFailureMessage(error) {
  const lower = errorText(error).toLowerCase();
  if (lower.includes("failed to verify model") || lower.includes("ollama")) {
    return "Ollama is not running. Please start it first: ollama serve";
  }
  if (lower.includes("connection refused") || lower.includes("not connected") ||
      lower.includes("python brain") || lower.includes("port 9846")) {
    return "AI backend not available. Please start the Python server: ./scripts/dev.sh";
  }
  const message = error instanceof Error && error.message ? error.message : lower;
  return "Failed to generate commit message: " + message;
}

async function generateCommitMessage() {
  const repo = S.repo;
  if (!repo) {
    toast("Open a repository first", true);
    return;
  }
  if (S.staged.length === 0) {
    toast("No staged changes to analyze", true);
    return;
  }
  const button = commitField("btn-generate-msg");
  if (button) {
    button.classList.add("generating");
    button.classList.remove("visible");
  }
  progress("Analyzing changes with AI...");
  try {
    const records = await invoke("get_working_diff", { staged: true, expectedRepo: repo });
    if (S.repo !== repo) return;
    if (!Array.isArray(records) || records.length === 0) {
      toast("No changes to analyze", true);
      return;
    }
    const diffs = records.map((record) => ({
      path: record.path, type: commitChangeType(record), diff: commitDiffText(record),
    }));
    const reply = await invoke("complete_chat", { message: buildCommitPrompt(diffs) });
    if (S.repo !== repo) return;
    const result = parseCommitReply(reply && reply.content);
    if (S.repo !== repo) return;
    const summary = typeof result.summary === "string" ? result.summary : "";
    if (!summary) {
      toast("Could not generate commit message", true);
      return;
    }
    const summaryField = commitField("commit-summary");
    if (summaryField) summaryField.value = summary;
    updateCharCount();
    updateCommitBtn();
    const description = commitDescriptionFrom(result);
    const descriptionField = commitField("commit-desc");
    if (description && descriptionField) descriptionField.value = description;
    if (summaryField) {
      summaryField.focus();
      summaryField.select();
    }
    const modelLabel = reply && reply.model_id ? " (" + reply.model_id + ")" : "";
    toast((proposesSplit(result) ? "AI suggests splitting these changes" : "Commit message generated") + modelLabel);
  } catch (error) {
    if (S.repo !== repo) return;
    console.error("Commit message generation failed:", error);
    toast(generationFailureMessage(error), true);
  } finally {
    if (button) button.classList.remove("generating");
    if (S.repo === repo) hideProgress();
    updateGenerateBtnVisibility();
  }
}

// ==== Fetch, pull and push ====

function isGitAuthenticationError(text) {
  const value = String(text);
  return ["authentication", "credentials", "401", "403"].some((word) => value.includes(word));
}

const FETCH_AUTH_MESSAGE = "Fetch authentication failed. Check this remote's Git credential helper or SSH agent settings.";
const PULL_AUTH_MESSAGE = "Pull authentication failed. Check this remote's Git credential helper or SSH agent settings.";
const PUSH_AUTH_MESSAGE = "Push authentication failed. Check this remote's Git credential helper or SSH agent settings.";
const PUSH_REJECTED_MESSAGE =
  "Push rejected. Fetch and integrate the remote changes, or use Force Push only if you intend to rewrite remote history.";

function makeRemoteMenuItem(label, data) {
  const item = document.createElement("button");
  item.type = "button";
  item.className = "tb-dropdown-item";
  const span = document.createElement("span");
  span.textContent = label;
  item.appendChild(span);
  for (const [key, value] of Object.entries(data)) item.dataset[key] = value;
  return item;
}

function makeNoRemotesItem() {
  const item = makeRemoteMenuItem("No remotes configured", {});
  item.disabled = true;
  return item;
}

async function loadFetchRemoteMenu(remotes) {
  const ticket = startViewRequest("remote menus");
  const repo = ticket.repo;
  const fetchMenu = document.getElementById("fetch-remote-actions");
  const pushMenu = document.getElementById("push-remote-actions");
  if (fetchMenu) fetchMenu.replaceChildren();
  if (pushMenu) pushMenu.replaceChildren();
  if ((!fetchMenu && !pushMenu) || !repo) return;
  const stale = () => !ticket.isLatest();
  try {
    const list = remotes || (await invoke("list_remotes", { expectedRepo: repo }));
    if (stale()) return;
    if (!list || list.length === 0) {
      if (fetchMenu) fetchMenu.appendChild(makeNoRemotesItem());
      if (pushMenu) pushMenu.appendChild(makeNoRemotesItem());
      return;
    }
    for (const remote of list) {
      if (fetchMenu) {
        fetchMenu.appendChild(makeRemoteMenuItem("Fetch " + remote.name, { fetchRemote: remote.name, prune: "false" }));
        fetchMenu.appendChild(
          makeRemoteMenuItem("Fetch " + remote.name + " and Prune Deleted Branches", { fetchRemote: remote.name, prune: "true" }),
        );
      }
      if (pushMenu) pushMenu.appendChild(makeRemoteMenuItem("Push to " + remote.name, { pushRemote: remote.name }));
    }
  } catch (error) {
    if (isReportableLoadFailure(ticket, error)) console.warn("Could not load configured remotes for the fetch menu:", error);
  }
}

async function gitFetchDefault() {
  const repo = S.repo;
  if (!repo) {
    toast("Open a repository first", true);
    return;
  }
  let remotes;
  try {
    remotes = await invoke("list_remotes", { expectedRepo: repo });
  } catch (error) {
    if (S.repo === repo) toast("Could not find a configured remote: " + errorText(error), true);
    return;
  }
  if (S.repo !== repo) return;
  if (!remotes || remotes.length === 0) {
    toast("This repository has no remotes configured", true);
    return;
  }
  const remote = remotes.find((item) => item.name === "origin") || remotes[0];
  await gitFetch(remote.name, false, repo);
}

async function gitFetch(name, prune = false, repo = S.repo) {
  if (!repo || S.repo !== repo) return;
  progress(prune ? "Fetching and pruning " + name + "..." : "Fetching from " + name + "...");
  const label = "Fetch from " + name;
  try {
    await invoke("fetch", { remoteName: name, prune: Boolean(prune), expectedRepo: repo });
    if (S.repo !== repo) return;
    toast(prune ? "Fetched from " + name + " and pruned stale branches" : "Fetched from " + name);
    await refreshAfterGitMutation(repo, label);
  } catch (error) {
    if (S.repo !== repo) return;
    const text = errorText(error);
    toast(isGitAuthenticationError(text.toLowerCase()) ? FETCH_AUTH_MESSAGE : "Fetch failed: " + text, true);
    await refreshAfterFailedGitOperation(repo, label);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function gitFetchAll(prune = false) {
  const repo = S.repo;
  if (!repo) {
    toast("Open a repository first", true);
    return;
  }
  progress(prune ? "Fetching and pruning all remotes..." : "Fetching from all remotes...");
  try {
    await invoke("fetch", { remoteName: null, prune: Boolean(prune), expectedRepo: repo });
    if (S.repo !== repo) return;
    toast(prune ? "Fetched all remotes and pruned stale branches" : "Fetched all remotes");
    await refreshAfterGitMutation(repo, "Fetch all remotes");
  } catch (error) {
    if (S.repo !== repo) return;
    const text = errorText(error);
    const lower = text.toLowerCase();
    if (lower.includes("successfully fetched:")) {
      toast("Some remotes failed, but successful updates were refreshed. " + text, true);
      await refreshAfterGitMutation(repo, "Partial fetch all remotes");
      return;
    }
    if (isGitAuthenticationError(lower)) {
      toast("Fetch authentication failed. Check each remote's Git credential helper or SSH agent settings.", true);
    } else {
      toast("Fetch all failed: " + text, true);
    }
    await refreshAfterFailedGitOperation(repo, "Fetch all remotes");
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

function openConflictsAfterPull(repo) {
  toast("Pull failed: Merge conflicts detected", true);
  openFirstConflict(repo);
}

async function gitPull() {
  const repo = S.repo;
  if (!repo) return;
  progress("Pulling...");
  try {
    await invoke("pull", { rebase: false, ffOnly: false, useConfig: true, expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Pull complete");
    await refreshAfterGitMutation(repo, "Pull");
  } catch (error) {
    if (S.repo !== repo) return;
    await refreshAfterFailedGitOperation(repo, "Pull");
    if (S.repo !== repo) return;
    const text = errorText(error);
    const lower = text.toLowerCase();
    if (lower.includes("interactive needs an interactive todo editor")) await prepareInteractivePull(repo);
    else if (lower.includes("conflict")) openConflictsAfterPull(repo);
    else if (isGitAuthenticationError(lower)) toast(PULL_AUTH_MESSAGE, true);
    else toast("Pull failed: " + text, true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

function currentLocalBranch() {
  return (S.branches || []).find((branch) => branch.is_head && !branch.is_remote) || null;
}

// The longest remote name that the upstream's short name starts with, followed by "/".
function upstreamRemoteName(upstream, remotes) {
  let best = null;
  for (const remote of remotes || []) {
    if (upstream.startsWith(remote.name + "/") && (!best || remote.name.length > best.length)) best = remote.name;
  }
  return best;
}

// Fetches the upstream and, when the branch is behind it, opens the rebase editor on the branch's
// own commits (those after the merge base) to replay them onto the upstream's tip.
async function prepareInteractivePull(repo = S.repo) {
  if (!repo || S.repo !== repo) return;
  const branch = currentLocalBranch();
  if (!branch || !branch.upstream) {
    toast("Interactive pull needs an upstream configured for the current branch", true);
    return;
  }
  const upstream = branch.upstream;
  const question = "Fetch the upstream remote if applicable, then open the rebase todo editor for " + branch.name +
    " against " + upstream + "? Applying the todo rewrites local commits.";
  if (!window.confirm(question)) return;
  progress("Fetching before interactive pull...");
  try {
    const remotes = await invoke("list_remotes", { expectedRepo: repo });
    if (S.repo !== repo) return;
    const remote = upstreamRemoteName(upstream, remotes);
    const isLocal = (S.branches || []).some((item) => !item.is_remote && item.name === upstream);
    if (!remote && !isLocal) {
      toast("Could not identify the remote for upstream " + upstream, true);
      return;
    }
    if (remote) {
      await invoke("fetch", { remoteName: remote, prune: false, expectedRepo: repo });
      if (S.repo !== repo) return;
    }
    await loadBranches();
    if (S.repo !== repo) return;
    const current = currentLocalBranch();
    if (!current || current.name !== branch.name || current.upstream !== upstream) {
      toast("The current branch or its upstream changed during fetch; interactive pull stopped", true);
      return;
    }
    if (!current.behind) {
      toast("Already up to date");
      return;
    }
    const point = await invoke("get_upstream_rebase_point", { expectedRepo: repo });
    if (S.repo !== repo) return;
    if (point.upstream !== upstream) {
      toast("The current branch or its upstream changed during fetch; interactive pull stopped", true);
      return;
    }
    await openInteractiveRebase(point.base, repo, point.onto);
  } catch (error) {
    if (S.repo !== repo) return;
    await refreshAfterFailedGitOperation(repo, "Interactive pull preparation");
    if (S.repo !== repo) return;
    const text = errorText(error);
    toast(isGitAuthenticationError(text.toLowerCase())
      ? "Interactive pull fetch authentication failed. Check the remotes' credential helpers or SSH agent settings."
      : "Could not prepare interactive pull: " + text, true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function gitPullWithRebase() {
  const repo = S.repo;
  if (!repo) return;
  progress("Pulling with rebase...");
  try {
    await invoke("pull", { rebase: true, useConfig: false, expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Pull with rebase complete");
    await refreshAfterGitMutation(repo, "Pull with rebase");
  } catch (error) {
    if (S.repo !== repo) return;
    await refreshAfterFailedGitOperation(repo, "Pull with rebase");
    if (S.repo !== repo) return;
    const text = errorText(error);
    const lower = text.toLowerCase();
    if (lower.includes("conflict")) openConflictsAfterPull(repo);
    else if (isGitAuthenticationError(lower)) toast(PULL_AUTH_MESSAGE, true);
    else toast("Pull failed: " + text, true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function gitPullFFOnly() {
  const repo = S.repo;
  if (!repo) return;
  progress("Pulling (fast-forward only)...");
  try {
    await invoke("pull", { ffOnly: true, useConfig: false, expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Pull complete");
    await refreshAfterGitMutation(repo, "Fast-forward pull");
  } catch (error) {
    if (S.repo !== repo) return;
    await refreshAfterFailedGitOperation(repo, "Fast-forward pull");
    if (S.repo !== repo) return;
    const text = errorText(error);
    const lower = text.toLowerCase();
    if (lower.includes("not possible to fast-forward")) toast("Pull failed: Cannot fast-forward. Try merge or rebase.", true);
    else if (isGitAuthenticationError(lower)) toast(PULL_AUTH_MESSAGE, true);
    else toast("Pull failed: " + text, true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

// The confirmation asked before a forced push; null for a plain push.
function forcePushQuestion(remoteName, force, forceWithLease) {
  if (!force && !forceWithLease) return null;
  return (forceWithLease ? "Force push with lease" : "Force push") +
    " to " + (remoteName || "the configured upstream") + "?" +
    (forceWithLease ? " The push will stop if the remote branch changed since your last fetch." : " This rewrites remote history.");
}

async function gitPush(remoteName = null, force = false, forceWithLease = false) {
  const repo = S.repo;
  if (!repo) return;
  const question = forcePushQuestion(remoteName, force, forceWithLease);
  if (question && !window.confirm(question)) return;
  const mode = forceWithLease ? "Force push with lease" : force ? "Force push" : "Push";
  progress(forceWithLease ? "Force pushing with lease..." : force ? "Force pushing..." : "Pushing...");
  try {
    await invoke("push", {
      remoteName: remoteName || null,
      refspec: null,
      force: Boolean(force),
      forceWithLease: Boolean(forceWithLease),
      expectedRepo: repo,
    });
    if (S.repo !== repo) return;
    toast(mode + " complete");
    await refreshAfterGitMutation(repo, mode);
  } catch (error) {
    if (S.repo !== repo) return;
    await refreshAfterFailedGitOperation(repo, "Push");
    if (S.repo !== repo) return;
    const text = errorText(error);
    const lower = text.toLowerCase();
    if (lower.includes("force-with-lease rejected")) toast(text, true);
    else if (lower.includes("rejected")) toast(PUSH_REJECTED_MESSAGE, true);
    else if (isGitAuthenticationError(lower)) toast(PUSH_AUTH_MESSAGE, true);
    else toast("Push failed: " + text, true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

// ==== End of fetch, pull and push ====

// ==== AI availability and the account session ====

let aiStatusGeneration = 0;

async function checkAIStatus() {
  const generation = ++aiStatusGeneration;
  let available = false;
  let session = { state: "signed_out" };
  try {
    available = Boolean(await invoke("check_ai_backend"));
    session = (await invoke("customer_session_status")) || session;
  } catch {
    // Whatever was obtained before the failure stands until the next refresh.
  }
  if (generation !== aiStatusGeneration) return;
  S.aiAvailable = available;
  S.customerSession = session;
  const signedIn = aiSignedIn(session);
  set("ai-tolv-session", aiStatusText(available, session));
  for (const id of ["menu-tolv-sign-out", "menu-tolv-account"]) {
    const entry = document.getElementById(id);
    if (entry) entry.disabled = !signedIn;
  }
  updateCommitBtn();
}

// ==== End of AI availability and the account session ====
