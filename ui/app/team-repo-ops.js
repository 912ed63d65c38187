// Tags, team metrics, stash, issues and pull requests.
"use strict";

// ---- Tags panel ----


const UNSUPPORTED_TAG_TOOLTIP = "Unsupported tag name; manage it in a terminal";
const UNSUPPORTED_TAG_BUTTON_TITLE = "This tag name is not valid UTF-8; manage it in a terminal";

// Only an explicit false marks a name the other tag commands cannot take back.
function tagNameUnsupported(tag) {
  return Boolean(tag) && tag.name_is_utf8 === false;
}

function tagTooltip(tag) {
  if (tagNameUnsupported(tag)) return UNSUPPORTED_TAG_TOOLTIP;
  return typeof tag.message === "string" && tag.message !== "" ? tag.message : String(tag.oid ?? "");
}

// The tag type of the New Tag dialog's answer: {stop} when cancelled or empty, {type}, or {error}.
function tagTypeChoice(answer) {
  if (answer == null) return { stop: true };
  const type = String(answer).trim().toLowerCase();
  if (!type) return { stop: true };
  if (type !== "lightweight" && type !== "annotated") return { error: "Choose 'lightweight' or 'annotated'" };
  return { type };
}

// The row's buttons, in their order.
const TAG_ROW_ACTIONS = {
  push: { attribute: "data-tag-push", label: "Push", icon: "upload.svg", title: (name) => "Push " + name + " to the push remote" },
  deleteRemote: {
    attribute: "data-tag-delete-remote", label: "Delete Remote", icon: "remote-delete.svg", danger: true,
    title: (name) => "Delete Remote: delete " + name + " on the push remote",
  },
  delete: { attribute: "data-tag-delete", label: "×", danger: true, ariaLabel: "Delete tag ", title: (name) => "Delete the local tag " + name },
};

// A row button. "Push" and "Delete Remote" show as icons, their words kept for the tooltip and
// assistive technology: beside the name the sidebar has room for no more.
function tagActionHTML(kind, name, disabled) {
  const button = TAG_ROW_ACTIONS[kind];
  const attributes = ' class="btn-sm tag-action' + (button.danger ? " danger" : "") + '" ' + button.attribute + '="' +
    escAttr(name) + '"' + (button.ariaLabel ? ' aria-label="' + escAttr(button.ariaLabel + name) + '"' : "") +
    (disabled || ' title="' + escAttr(button.title(name)) + '"');
  const face = button.icon
    ? '<img src="./icons/actions/' + button.icon + '" data-inline alt=""><span class="tag-action-label">' + esc(button.label) + "</span>"
    : esc(button.label);
  return '<button type="button"' + attributes + ">" + face + "</button>";
}

function tagRowHTML(tag) {
  const name = String(tag.name ?? "");
  const unsupported = tagNameUnsupported(tag);
  const disabled = unsupported ? ' disabled title="' + escAttr(UNSUPPORTED_TAG_BUTTON_TITLE) + '"' : "";
  const tooltip = tagTooltip(tag);
  // The name may be cut short: its tooltip holds it whole, above the row's own tooltip.
  const nameTitle = unsupported ? tooltip : name + (tooltip ? "\n" + tooltip : "");
  return (
    '<div class="tag-item" title="' + escAttr(tooltip) + '">' +
    '<img src="./icons/sidebar/tags.svg" data-inline alt="">' +
    '<span class="b-name" title="' + escAttr(nameTitle) + '" data-name="' + escAttr(name) + '">' + esc(name) + "</span>" +
    (tag.is_annotated === true ? '<span class="tag-kind">annotated</span>' : "") +
    (unsupported ? '<span class="tag-kind" title="Use a terminal to manage this ref">unsupported name</span>' : "") +
    '<span class="tag-actions">' +
    tagActionHTML("push", name, disabled) + tagActionHTML("deleteRemote", name, disabled) + tagActionHTML("delete", name, disabled) +
    "</span></div>"
  );
}

// Loads and draws the tag list; never rejects.
async function loadTags() {
  const ticket = startViewRequest("tags");
  const repo = ticket.repo;
  if (!repo) return;
  const isCurrent = ticket.isLatest;
  const list = document.getElementById("tag-list");
  if (list && !list.querySelector(".tag-item")) list.innerHTML = skelRowsHTML(2);
  try {
    const tags = await invoke("list_tags", { expectedRepo: repo });
    if (!isCurrent()) return;
    S.tags = Array.isArray(tags) ? tags : [];
    renderTags(S.tags);
  } catch (error) {
    if (isReportableLoadFailure(ticket, error)) console.error("Failed to load tags:", errorText(error));
  }
}

// The rows are drawn only while the panel is open: a thousand tags cost the page some fifteen
// thousand elements, kept even while folded away. Opening the panel draws them.
function renderTags(tags) {
  const items = Array.isArray(tags) ? tags : [];
  const pushAll = document.getElementById("btn-push-tags");
  if (pushAll) pushAll.disabled = items.length === 0;
  setPanelBadge("sidebar-tag-count", items.length);
  setPanelBadge("badge-tags", items.length);
  const list = document.getElementById("tag-list");
  if (!list) return;
  if (items.length === 0) {
    list.dataset.pending = "";
    list.innerHTML = '<div class="empty-sm">No tags</div>';
    return;
  }
  const panel = document.getElementById("panel-tags");
  if (panel && panel.classList.contains("collapsed")) {
    list.dataset.pending = "yes";
    list.replaceChildren();
    drawTagsWhenOpened(panel);
    return;
  }
  list.dataset.pending = "";
  drawTagRows(list, items, S.repo);
}

function drawTagRows(list, items, repo) {
  list.innerHTML = items.map(tagRowHTML).join("");
  const actions = [
    ["data-tag-push", pushTag],
    ["data-tag-delete-remote", deleteRemoteTag],
    ["data-tag-delete", deleteTag],
  ];
  // One listener for every row's buttons; the rows act on the repository they were drawn for.
  list.onclick = (event) => {
    const button = event.target instanceof Element ? event.target.closest("button") : null;
    if (!button || !list.contains(button) || button.disabled) return;
    for (const [attribute, action] of actions) {
      if (!button.hasAttribute(attribute)) continue;
      event.stopPropagation();
      action(button.getAttribute(attribute), repo);
      return;
    }
  };
  initInlineIcons(list);
  fitTagNames(list);
  watchTagListWidth(list);
}

// Names cut to their rows keep their ends, where tags that share a start differ (gitgui-0.10.0,
// gitgui-0.10.1: `fitName`); the whole name is in the tooltip. All names are put back whole first
// and measured in one layout, then the cut ones written.
function fitTagNames(list) {
  const spans = Array.from(list.querySelectorAll(".tag-item .b-name[data-name]"));
  for (const span of spans) {
    if (span.textContent !== span.dataset.name) span.textContent = span.dataset.name;
    span.parentElement.classList.remove("name-cut");
  }
  const rooms = spans.map((span) => (span.scrollWidth > span.clientWidth ? span.clientWidth : null));
  const ctx = tagNameMeasure();
  if (!ctx) return;
  spans.forEach((span, index) => {
    const room = rooms[index];
    if (room === null || room <= 0) return;
    ctx.font = getComputedStyle(span).font;
    span.textContent = fitName((text) => ctx.measureText(text).width, span.dataset.name, room - 1);
    // A cut name leaves its pill no room: what the cut leaves over stays the name's.
    span.parentElement.classList.add("name-cut");
  });
}

let tagNameCanvas = null;
function tagNameMeasure() {
  if (!tagNameCanvas) tagNameCanvas = document.createElement("canvas");
  return tagNameCanvas.getContext("2d");
}

// The names are cut again when the list's width changes (the sidebar dragged, the panel opened).
let tagListObserver = null;
function watchTagListWidth(list) {
  if (tagListObserver || typeof ResizeObserver !== "function") return;
  let width = -1;
  tagListObserver = new ResizeObserver(() => {
    if (list.clientWidth === width) return;
    width = list.clientWidth;
    fitTagNames(list);
  });
  tagListObserver.observe(list);
}

function drawTagsWhenOpened(panel) {
  if (panel.dataset.drawOnOpen === "yes") return;
  panel.dataset.drawOnOpen = "yes";
  new MutationObserver(() => {
    const list = document.getElementById("tag-list");
    if (list && list.dataset.pending === "yes" && !panel.classList.contains("collapsed")) renderTags(S.tags);
  }).observe(panel, { attributes: true, attributeFilter: ["class"] });
}

async function handleTag() {
  const repo = S.repo;
  if (!repo) {
    toast("Open a repository first", true);
    return;
  }
  // The name goes out as typed: the back end decides whether it is a valid tag name.
  const name = window.prompt("Tag name:");
  if (S.repo !== repo || !name) return;
  const choice = tagTypeChoice(window.prompt("Tag type: lightweight or annotated", "lightweight"));
  if (S.repo !== repo || choice.stop) return;
  if (choice.error) {
    toast(choice.error, true);
    return;
  }
  const targetAnswer = window.prompt("Tag target (branch, commit, or revision)", "HEAD");
  if (S.repo !== repo || targetAnswer == null || !targetAnswer.trim()) return;
  const target = targetAnswer.trim();
  progress("Creating tag...");
  try {
    if (choice.type === "annotated") {
      const message = window.prompt("Annotated tag message:");
      if (S.repo !== repo || message == null || !message.trim()) return;
      await invoke("create_annotated_tag", { name, target, message, expectedRepo: repo });
    } else {
      await invoke("create_lightweight_tag", { name, target, expectedRepo: repo });
    }
    if (S.repo !== repo) return;
    await reloadTagsAndGraph(repo);
    if (S.repo !== repo) return;
    toast("Tag " + name + " created");
  } catch (error) {
    if (S.repo === repo) toast("Failed to create tag: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

// The list first, then the graph, whose tag pills come from its own query.
async function reloadTagsAndGraph(repo) {
  await loadTags();
  if (S.repo !== repo) return;
  try {
    await loadCommits();
  } catch (error) {
    console.error("Could not reload commits:", error);
  }
}

async function deleteTag(name, expectedRepo = S.repo) {
  if (!expectedRepo || S.repo !== expectedRepo) return;
  if (!window.confirm("Delete local tag '" + name + "'? This does not remove it from any remote.")) return;
  if (S.repo !== expectedRepo) return;
  try {
    await invoke("delete_tag", { name, expectedRepo });
  } catch (error) {
    if (S.repo === expectedRepo) toast("Failed to delete tag: " + errorText(error), true);
    return;
  }
  if (S.repo !== expectedRepo) return;
  await reloadTagsAndGraph(expectedRepo);
  if (S.repo !== expectedRepo) return;
  toast("Deleted tag " + name);
}

// Runs one remote tag command with its progress text and toasts, for as long as `repo` is open.
async function runRemoteTagCommand(repo, progressText, command, args, doneText, failurePrefix) {
  progress(progressText);
  try {
    await invoke(command, { ...args, remoteName: null, expectedRepo: repo });
    if (S.repo === repo) toast(doneText);
  } catch (error) {
    if (S.repo === repo) toast(failurePrefix + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function pushTag(name, expectedRepo = S.repo) {
  if (!expectedRepo || S.repo !== expectedRepo) return;
  if (!window.confirm('Push tag "' + name + '" to the configured push remote?')) return;
  if (S.repo !== expectedRepo) return;
  await runRemoteTagCommand(expectedRepo, "Pushing tag " + name + "...", "push_tag", { name },
    "Pushed tag " + name, "Failed to push tag " + name + ": ");
}

async function deleteRemoteTag(name, expectedRepo = S.repo) {
  if (!expectedRepo || S.repo !== expectedRepo) return;
  const question = 'Delete published tag "' + name + '" from the configured push remote? ' +
    "This affects everyone using that remote.";
  if (!window.confirm(question)) return;
  if (S.repo !== expectedRepo) return;
  await runRemoteTagCommand(expectedRepo, "Deleting remote tag " + name + "...", "delete_remote_tag", { name },
    "Deleted remote tag " + name, "Failed to delete remote tag " + name + ": ");
}

async function pushTags() {
  const repo = S.repo;
  if (!repo) {
    toast("Open a repository first", true);
    return;
  }
  await runRemoteTagCommand(repo, "Pushing tags...", "push_tags", {}, "Tags pushed", "Failed to push tags: ");
}

// ---- Team panel ----


// The first letters of a name's first two words, upper-cased.
function initials(name) {
  return String(name ?? "")
    .split(" ")
    .map((piece) => piece.charAt(0))
    .join("")
    .slice(0, 2)
    .toUpperCase();
}

function teamChangedLines(contributor) {
  return (Number(contributor.lines_added) || 0) + (Number(contributor.lines_removed) || 0);
}

// Bar width in whole percent of a contributor's changed lines over everyone's (1 when nobody's).
function teamBarPercent(contributor, totalLines) {
  return Math.round((teamChangedLines(contributor) / totalLines) * 100);
}

function qualityGrade(score) {
  if (score >= 90) return "excellent";
  if (score >= 75) return "good";
  if (score >= 60) return "fair";
  return "poor";
}

function teamItemHTML(contributor, totalLines) {
  const name = String(contributor.name ?? "");
  const email = String(contributor.email ?? "");
  const files = Array.isArray(contributor.files_touched) ? contributor.files_touched.length : 0;
  const share = (Number(contributor.participation_pct) || 0).toFixed(1);
  const quality = Math.round(Number(contributor.code_quality) || 0);
  return (
    '<div class="team-item" title="' + escAttr(name + " <" + email + ">") + '">' +
    '<div class="team-item-hdr">' +
    '<div class="team-avatar">' + esc(initials(name)) + "</div>" +
    '<span class="team-name">' + esc(name) + "</span>" +
    '<span class="team-stats">' + esc(contributor.commit_count ?? 0) + "</span>" +
    "</div>" +
    '<div class="team-meta">' + teamChangedLines(contributor) + " lines • " + files + " files • " + share + "%</div>" +
    '<div class="team-bar"><div class="team-bar-fill" style="width: ' +
    teamBarPercent(contributor, totalLines) + '%"></div></div>' +
    '<div class="team-quality"><span>Quality</span><span class="team-quality-score ' + qualityGrade(quality) +
    '">' + quality + "</span></div>" +
    "</div>"
  );
}

function renderTeam(metrics) {
  const list = document.getElementById("team-list");
  if (!list) return;
  const contributors = Array.isArray(S.team) ? S.team : [];
  if (contributors.length === 0) {
    list.innerHTML = '<div id="team-empty" class="empty-sm"><img src="./icons/sidebar/team.svg" data-inline alt="">' +
      "<span>No team members</span></div>";
    initInlineIcons(list);
    return;
  }
  const totalLines = contributors.reduce((sum, contributor) => sum + teamChangedLines(contributor), 0) || 1;
  let html = "";
  if (metrics && metrics.code_velocity) {
    const perWeek = (Number(metrics.code_velocity.commits_per_week) || 0).toFixed(1);
    html += '<div class="team-summary">' + contributors.length + " contributors · " + perWeek + " commits/wk</div>";
  }
  html += contributors.map((contributor) => teamItemHTML(contributor, totalLines)).join("");
  list.innerHTML = html;
}

// The team walk reads the whole history: a refresh runs it only while the Team panel is open,
// and a refresh made while it is shut runs it once the panel opens.
let teamReloadOnOpen = false;

function teamPanelOpen() {
  const panel = document.getElementById("panel-team");
  return Boolean(panel) && !panel.classList.contains("collapsed");
}

function loadTeamIfShown() {
  if (teamPanelOpen()) return loadTeam();
  teamReloadOnOpen = true;
  const panel = document.getElementById("panel-team");
  if (panel && panel.dataset.loadOnOpen !== "yes") {
    panel.dataset.loadOnOpen = "yes";
    new MutationObserver(() => {
      if (!teamReloadOnOpen || !teamPanelOpen()) return;
      teamReloadOnOpen = false;
      loadTeam();
    }).observe(panel, { attributes: true, attributeFilter: ["class"] });
  }
  return Promise.resolve();
}

// Loads the last 30 days' contributors; never rejects.
async function loadTeam() {
  teamReloadOnOpen = false;
  const ticket = startViewRequest("team");
  const repo = ticket.repo;
  if (!repo) return;
  const isCurrent = ticket.isLatest;
  try {
    const metrics = await invoke("get_team_metrics", { sinceDays: 30, expectedRepo: repo });
    if (!isCurrent()) return;
    S.team = metrics && Array.isArray(metrics.contributors) ? metrics.contributors : [];
    renderTeam(metrics || {});
  } catch (error) {
    if (!isReportableLoadFailure(ticket, error)) return;
    console.error("Failed to load team metrics:", error);
    const list = document.getElementById("team-list");
    if (list) list.innerHTML = '<div class="empty-sm">Team metrics unavailable</div>';
  }
}

// ---- Issues ----


function isSignedInToHosting() {
  return typeof Auth !== "undefined" && Boolean(Auth) && Boolean(Auth.authenticated);
}

// "today", "yesterday", "3 days ago", "1 weeks ago"; the locale date beyond four weeks or ahead.
function formatDate(dateStr) {
  if (!dateStr) return "";
  const date = new Date(dateStr);
  if (Number.isNaN(date.getTime())) return "unknown date";
  const diffDays = Math.floor((Date.now() - date.getTime()) / 86400000);
  if (diffDays < 0) return date.toLocaleDateString();
  if (diffDays === 0) return "today";
  if (diffDays === 1) return "yesterday";
  if (diffDays < 7) return `${diffDays} days ago`;
  if (diffDays < 30) return `${Math.floor(diffDays / 7)} weeks ago`;
  return date.toLocaleDateString();
}

function issueLabelColor(color) {
  return /^[0-9a-fA-F]{3,8}$/.test(String(color)) ? "#" + color : "var(--text-3)";
}

function issueItemHTML(issue) {
  const stateText = String(issue.state || "").toLowerCase();
  const state = stateText === "closed" ? "closed" : "open";
  const author = (issue.author && (issue.author.name || issue.author.username)) || "";
  const labels = issue.labels || [];
  const assignees = issue.assignees || [];
  const labelRow = labels.length
    ? `<div class="issue-labels">${labels
        .map((label) => `<span class="issue-label" style="background:${issueLabelColor(label.color)}">${esc(label.name)}</span>`)
        .join("")}</div>`
    : "";
  const assigneeStat = assignees.length ? `<span class="issue-assignees">👤 ${assignees.length}</span>` : "";
  return `<div class="issue-item" data-url="${escAttr(issue.url || "")}" title="${escAttr(issue.title || "")}">
  <div class="issue-header"><span class="issue-state ${state}">●</span><span class="issue-number">#${esc(issue.number)}</span><span class="issue-title">${esc(issue.title || "")}</span></div>
  <div class="issue-meta"><span class="issue-author">${esc(author)}</span><span class="issue-date">${esc(formatDate(issue.created_at))}</span></div>
  ${labelRow}<div class="issue-stats"><span class="issue-comments">💬 ${esc(issue.comments_count || 0)}</span>${assigneeStat}</div>
</div>`;
}

function renderIssues(issues) {
  const list = document.getElementById("issue-list");
  if (!list) return;
  const count = issues ? issues.length : 0;
  setPanelBadge("sidebar-issue-count", count);
  setPanelBadge("badge-issues", count);
  if (count === 0) {
    list.innerHTML = '<div class="empty-sm">No open issues</div>';
    return;
  }
  list.innerHTML = issues.map(issueItemHTML).join("");
}

function issueLoadFailureText(message) {
  if (message.includes("Bitbucket Cloud removed its native issue tracker API")) {
    return "Bitbucket Cloud issues are no longer available. Use Jira or another issue tracker.";
  }
  if (message.includes("not initialized") || message.includes("Not authenticated")) return "Sign in to view issues";
  if (message.includes("parse")) return "No remote repository found";
  return "Could not load issues";
}

// Loads one hosted list of the open repository and draws the newest answer; an answer that
// arrives after the repository, the sign-in or a newer request changed is dropped.
async function loadHostedList(list) {
  const ticket = startViewRequest(list.what);
  const expectedRepo = ticket.repo;
  const signedIn = isSignedInToHosting();
  if (!expectedRepo || !signedIn) return;
  const isCurrent = () => ticket.isLatest() && isSignedInToHosting() === signedIn;
  const container = document.getElementById(list.containerId);
  if (container && !container.querySelector(list.rowSelector)) container.innerHTML = skelRowsHTML(3);
  try {
    await invoke("init_repo_manager");
    if (!isCurrent()) return;
    const items = await invoke(list.command, { stateFilter: "open", expectedRepo });
    if (!isCurrent()) return;
    list.draw(items);
  } catch (error) {
    if (!isCurrent() || !isReportableLoadFailure(ticket, error)) return;
    console.error("Failed to load " + list.what + ":", error);
    if (container) container.innerHTML = list.failureHTML(errorText(error));
  }
}

const issueList = {
  containerId: "issue-list",
  rowSelector: ".issue-item",
  command: "get_issues",
  what: "issues",
  draw(issues) {
    S.issues = issues;
    renderIssues(issues);
  },
  failureHTML: (message) => `<div class="empty-sm">${esc(issueLoadFailureText(message))}</div>`,
};

function loadIssues() {
  return loadHostedList(issueList);
}

async function createNewIssue() {
  const expectedRepo = S.repo;
  if (!expectedRepo) {
    toast("Open a repository first", true);
    return;
  }
  if (!isSignedInToHosting()) {
    toast("Please sign in to create an issue", true);
    return;
  }
  const title = window.prompt("Issue title:");
  if (!title || S.repo !== expectedRepo) return;
  const body = window.prompt("Description (optional):") ?? "";
  const labelText = window.prompt("Labels (comma-separated, optional):") ?? "";
  const labels = labelText
    .split(",")
    .map((label) => label.trim())
    .filter((label) => label !== "");
  if (S.repo !== expectedRepo) return;
  progress("Creating Issue...");
  try {
    const issue = await invoke("create_issue", { title, body, labels, expectedRepo });
    if (S.repo !== expectedRepo) return;
    toast(`Issue #${issue.number} created!`);
    await refreshAfterGitMutation(expectedRepo, "Creating the issue", loadIssues);
    if (S.repo === expectedRepo && issue.url) await openExternalUrl(issue.url);
  } catch (error) {
    if (S.repo === expectedRepo) toast("Failed to create issue: " + errorText(error), true);
  } finally {
    if (S.repo === expectedRepo) hideProgress();
  }
}

function setupIssueList() {
  const list = document.getElementById("issue-list");
  if (!list) return;
  list.addEventListener("click", (event) => {
    const item = event.target instanceof Element ? event.target.closest(".issue-item") : null;
    const url = item ? item.getAttribute("data-url") : "";
    if (url) openExternalUrl(url);
  });
}

document.addEventListener("DOMContentLoaded", setupIssueList);

// ---- Pull requests ----


const PR_STATE_MARKS = { merged: "M", closed: "✕" };

function pullRequestItemHTML(pr) {
  const state = pr.state === "merged" || pr.state === "closed" ? pr.state : "open";
  const author = (pr.author && (pr.author.name || pr.author.username)) || "";
  const changes =
    pr.additions > 0 || pr.deletions > 0
      ? `<span class="pr-changes"><span class="add">+${esc(pr.additions)}</span> <span class="del">-${esc(pr.deletions)}</span></span>`
      : "";
  return `<div class="pr-item" data-url="${escAttr(pr.url || "")}" title="${escAttr(pr.title || "")}">
  <div class="pr-header"><span class="pr-state ${state}">${PR_STATE_MARKS[state] || "○"}</span><span class="pr-number">#${esc(pr.number)}</span><span class="pr-title">${esc(pr.title || "")}</span></div>
  <div class="pr-meta"><span class="pr-author">${esc(author)}</span><span>→</span><span class="pr-branch">${esc(pr.target_branch || "")}</span></div>
  <div class="pr-stats"><span class="pr-comments">💬 ${esc(pr.comments_count || 0)}</span>${changes}</div>
</div>`;
}

function renderPullRequests(prs) {
  const list = document.getElementById("pull-request-list");
  if (!list) return;
  const count = prs ? prs.length : 0;
  setPanelBadge("sidebar-pr-count", count);
  setPanelBadge("badge-prs", count);
  if (count === 0) {
    list.innerHTML = '<div class="empty-sm"><span>No open pull requests</span></div>';
    return;
  }
  list.innerHTML = prs.map(pullRequestItemHTML).join("");
  for (const row of list.querySelectorAll(".pr-item")) {
    row.addEventListener("click", () => {
      const url = row.getAttribute("data-url");
      if (url) openExternalUrl(url);
    });
  }
}

function pullRequestLoadFailureText(message) {
  if (message.includes("not initialized") || message.includes("Not authenticated")) return "Sign in to view pull requests";
  if (message.includes("parse")) return "No remote repository found";
  return "Could not load PRs";
}

const pullRequestList = {
  containerId: "pull-request-list",
  rowSelector: ".pr-item",
  command: "get_pull_requests",
  what: "pull requests",
  draw(prs) {
    S.pullRequests = prs;
    renderPullRequests(prs);
  },
  failureHTML: (message) => `<div class="empty-sm"><span>${esc(pullRequestLoadFailureText(message))}</span></div>`,
};

function loadPullRequests() {
  return loadHostedList(pullRequestList);
}

async function createNewPullRequest() {
  const expectedRepo = S.repo;
  if (!expectedRepo) {
    toast("Open a repository first", true);
    return;
  }
  if (!isSignedInToHosting()) {
    toast("Please sign in to create a PR", true);
    return;
  }
  const title = window.prompt("Pull Request title:");
  if (S.repo !== expectedRepo || !title) return;
  const body = window.prompt("Description (optional):") ?? "";
  const head = S.branch || "main";
  const base = window.prompt("Base branch:", "main") || "main";
  if (S.repo !== expectedRepo) return;
  progress("Creating Pull Request...");
  try {
    const pr = await invoke("create_pull_request", { title, body, head, base, expectedRepo });
    if (S.repo !== expectedRepo) return;
    toast(`PR #${pr.number} created!`);
    await refreshAfterGitMutation(expectedRepo, "Creating the pull request", loadPullRequests);
    if (S.repo === expectedRepo && pr.url) await openExternalUrl(pr.url);
  } catch (error) {
    if (S.repo === expectedRepo) toast("Failed to create PR: " + errorText(error), true);
  } finally {
    if (S.repo === expectedRepo) hideProgress();
  }
}

// ==== Stashes ====

let loadedStashes = [];
let pendingStashPrompt = null;

function setStashCount(id, count) {
  const badge = document.getElementById(id);
  if (!badge) return;
  badge.textContent = String(count);
  badge.classList.toggle("hidden", count === 0);
}

function stashErrorText(error) {
  if (typeof error === "string") return error;
  if (error && error.message) return error.message;
  return error ? String(error) : "Unknown error";
}

async function loadStashList() {
  const ticket = startViewRequest("stashes");
  const repo = ticket.repo;
  // Without a repository there is nothing to ask for: the back end would refuse the call.
  if (!repo) {
    renderStashList([]);
    return;
  }
  const list = document.getElementById("stash-list");
  if (list && !list.querySelector(".stash-item")) list.innerHTML = skelRowsHTML(2);
  const stale = () => !ticket.isLatest();
  try {
    const stashes = await invoke("stash_list", { expectedRepo: repo });
    if (stale()) return;
    renderStashList(stashes || []);
  } catch (error) {
    if (isReportableLoadFailure(ticket, error)) console.error("Failed to load stashes:", error);
  }
}

function renderStashList(stashes = []) {
  loadedStashes = stashes;
  const list = document.getElementById("stash-list");
  setStashCount("sidebar-stash-count", stashes.length);
  setStashCount("badge-stashes", stashes.length);
  if (!list) return;
  list.dataset.repo = S.repo || "";
  if (stashes.length === 0) {
    list.innerHTML = '<div class="empty-sm">No stashes</div>';
    return;
  }
  const button = (action, label, title, index, oid, extra = "") =>
    `<button type="button" class="icon-btn stash-action${extra}" data-stash-action="${action}" data-stash-index="${index}"` +
    ` data-stash-oid="${escAttr(oid)}" title="${title}">${label}</button>`;
  list.innerHTML = stashes
    .map((stash) => {
      const index = Number(stash.index);
      return `<div class="stash-item" data-index="${index}"><div class="stash-info">` +
        `<span class="stash-index">stash@{${index}}</span><span class="stash-message">${esc(stash.message)}</span></div>` +
        '<div class="stash-actions">' +
        button("branch", "Branch", "Create a branch from this stash", index, stash.oid) +
        button("apply", "Apply", "Apply", index, stash.oid) +
        button("pop", "Pop", "Pop", index, stash.oid) +
        button("drop", "×", "Delete", index, stash.oid, " danger") +
        "</div></div>";
    })
    .join("");
}

function syncStashCaptureOptions() {
  const untracked = document.getElementById("stash-include-untracked");
  const ignored = document.getElementById("stash-include-ignored");
  if (!untracked || !ignored) return;
  if (ignored.checked) untracked.checked = true;
  untracked.disabled = ignored.checked;
  ignored.disabled = !untracked.checked;
}

document.addEventListener("DOMContentLoaded", () => {
  for (const id of ["stash-include-untracked", "stash-include-ignored"]) {
    const box = document.getElementById(id);
    if (box) box.addEventListener("change", syncStashCaptureOptions);
  }
});

// Answers the open stash dialog at most once.
function settleStashPrompt(answer) {
  const resolve = pendingStashPrompt;
  pendingStashPrompt = null;
  if (resolve) resolve(answer);
}

function promptStash() {
  settleStashPrompt(null);
  const message = document.getElementById("stash-message-input");
  if (message) message.value = "";
  const untracked = document.getElementById("stash-include-untracked");
  const ignored = document.getElementById("stash-include-ignored");
  if (untracked) untracked.checked = true;
  if (ignored) ignored.checked = false;
  syncStashCaptureOptions();
  return new Promise((resolve) => {
    pendingStashPrompt = resolve;
    showModal("modal-stash");
  });
}

function doStash() {
  const untracked = document.getElementById("stash-include-untracked");
  const ignored = document.getElementById("stash-include-ignored");
  const answer = {
    message: val("stash-message-input").trim(),
    includeUntracked: Boolean(untracked && untracked.checked),
    includeIgnored: Boolean(ignored && ignored.checked),
  };
  settleStashPrompt(answer);
  closeModals();
}

function cancelStash() {
  closeModals();
  settleStashPrompt(null);
}

async function handleStash() {
  const repo = S.repo;
  if (!repo) {
    toast("Open a repository first", true);
    return;
  }
  const answer = await promptStash();
  if (!answer || S.repo !== repo) return;
  progress("Stashing...");
  try {
    await invoke("stash_push", {
      message: answer.message || null,
      includeUntracked: answer.includeUntracked,
      includeIgnored: answer.includeIgnored,
      expectedRepo: repo,
    });
    if (S.repo !== repo) return;
    await loadStatus();
    if (S.repo !== repo) return;
    await loadStashList();
    if (S.repo === repo) toast("Changes stashed");
  } catch (error) {
    if (S.repo !== repo) return;
    console.error("Stash failed:", error);
    toast("Stash failed: " + stashErrorText(error), true);
    await Promise.all([loadStatus(), loadStashList()]);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function resolveStashSelection(index, stashOid, expectedRepo) {
  if (Number.isInteger(index) && stashOid) return { index, oid: stashOid };
  const stashes = await invoke("stash_list", { expectedRepo });
  if (S.repo !== expectedRepo || !stashes || stashes.length === 0) return null;
  return { index: stashes[0].index, oid: stashes[0].oid };
}

async function restoreStash(command, texts, index, stashOid, expectedRepo) {
  const repo = expectedRepo || S.repo;
  if (!repo || S.repo !== repo) return;
  progress(texts.progress);
  try {
    const entry = await resolveStashSelection(index, stashOid, repo);
    if (S.repo !== repo) return;
    if (!entry) {
      toast(texts.none, true);
      return;
    }
    await invoke(command, { index: entry.index, stashOid: entry.oid, expectedRepo: repo });
    if (S.repo !== repo) return;
    await loadStatus();
    if (S.repo !== repo) return;
    await loadStashList();
    if (S.repo === repo) toast(texts.done);
  } catch (error) {
    if (S.repo !== repo) return;
    await Promise.all([loadStatus(), loadStashList()]);
    if (S.repo === repo) toast(texts.failed + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

function stashPop(index, stashOid, expectedRepo) {
  return restoreStash("stash_pop", {
    progress: "Popping stash...", none: "No stashes are available to pop", done: "Stash popped", failed: "Stash pop failed: ",
  }, index, stashOid, expectedRepo);
}

function stashApply(index, stashOid, expectedRepo) {
  return restoreStash("stash_apply", {
    progress: "Applying stash...", none: "No stashes are available to apply", done: "Stash applied", failed: "Stash apply failed: ",
  }, index, stashOid, expectedRepo);
}

function findLoadedStash(index, stashOid) {
  return loadedStashes.find((stash) => stash.index === index && stash.oid === stashOid) || null;
}

async function stashDrop(index, stashOid, expectedRepo = S.repo) {
  const repo = expectedRepo;
  if (!repo || S.repo !== repo) return;
  const found = findLoadedStash(index, stashOid);
  const label = found ? "stash@{" + index + "}: " + found.message : "stash " + String(stashOid || "").slice(0, 8);
  if (!Number.isInteger(index) || !stashOid || !window.confirm("Delete " + label + "?") || S.repo !== repo) return;
  progress("Dropping stash...");
  try {
    await invoke("stash_drop", { index, stashOid, expectedRepo: repo });
    if (S.repo !== repo) return;
    await loadStashList();
    if (S.repo === repo) toast("Stash deleted");
  } catch (error) {
    if (S.repo !== repo) return;
    await loadStashList();
    if (S.repo === repo) toast("Stash drop failed: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function stashBranch(index, stashOid, expectedRepo = S.repo) {
  const repo = expectedRepo;
  if (!repo || S.repo !== repo) return;
  if (!Number.isInteger(index) || !stashOid || !findLoadedStash(index, stashOid)) {
    toast("This stash is no longer in the loaded list. Refresh and try again.", true);
    return;
  }
  const answer = window.prompt("Create a branch from stash@{" + index + "}:", "stash-recovery-" + index);
  const branchName = answer === null ? "" : answer.trim();
  if (!branchName || S.repo !== repo) return;
  const question = 'Create and check out branch "' + branchName + '" from stash@{' + index +
    "}? The worktree must be clean. Git drops the stash if it applies successfully.";
  if (!window.confirm(question) || S.repo !== repo) return;
  progress("Creating branch from stash...");
  try {
    const created = await invoke("stash_branch", { index, stashOid, branchName, expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Created branch " + (created || branchName) + " from stash");
    await refreshAfterGitMutation(repo, "Creating branch from stash");
  } catch (error) {
    if (S.repo !== repo) return;
    await refreshAfterFailedGitOperation(repo, "Create branch from stash");
    if (S.repo === repo) toast("Could not create branch from stash: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

// ==== End of stashes ====
