// Tags, team metrics, stash, issues and pull requests.
"use strict";

// ---- Issues ----

let issueListRequestSequence = 0;

// A count badge: the number, hidden at 0.
function setCountBadge(id, count) {
  if (typeof setPanelBadge === "function") {
    setPanelBadge(id, count);
    return;
  }
  const badge = document.getElementById(id);
  if (!badge) return;
  badge.textContent = String(count);
  badge.classList.toggle("hidden", count === 0);
}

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
  setCountBadge("sidebar-issue-count", count);
  setCountBadge("badge-issues", count);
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

async function loadIssues() {
  const request = ++issueListRequestSequence;
  const expectedRepo = S.repo;
  const signedIn = isSignedInToHosting();
  if (!expectedRepo || !signedIn) return;
  const isCurrent = () =>
    request === issueListRequestSequence && S.repo === expectedRepo && isSignedInToHosting() === signedIn;
  const list = document.getElementById("issue-list");
  if (list && !list.querySelector(".issue-item")) list.innerHTML = skelRowsHTML(3);
  try {
    await invoke("init_repo_manager");
    if (!isCurrent()) return;
    const issues = await invoke("get_issues", { stateFilter: "open", expectedRepo });
    if (!isCurrent()) return;
    S.issues = issues;
    renderIssues(issues);
  } catch (error) {
    if (!isCurrent()) return;
    console.error("Failed to load issues:", error);
    if (list) list.innerHTML = `<div class="empty-sm">${esc(issueLoadFailureText(errorText(error)))}</div>`;
  }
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
    if (typeof refreshAfterGitMutation === "function") {
      await refreshAfterGitMutation(expectedRepo, "Creating the issue", loadIssues);
    } else {
      await loadIssues();
    }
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

let pullRequestListRequestSequence = 0;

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
  setCountBadge("sidebar-pr-count", count);
  setCountBadge("badge-prs", count);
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

async function loadPullRequests() {
  const request = ++pullRequestListRequestSequence;
  const expectedRepo = S.repo;
  const signedIn = isSignedInToHosting();
  if (!expectedRepo || !signedIn) return;
  const isCurrent = () =>
    request === pullRequestListRequestSequence && S.repo === expectedRepo && isSignedInToHosting() === signedIn;
  const list = document.getElementById("pull-request-list");
  if (list && !list.querySelector(".pr-item")) list.innerHTML = skelRowsHTML(3);
  try {
    await invoke("init_repo_manager");
    if (!isCurrent()) return;
    const prs = await invoke("get_pull_requests", { stateFilter: "open", expectedRepo });
    if (!isCurrent()) return;
    S.pullRequests = prs;
    renderPullRequests(prs);
  } catch (error) {
    if (!isCurrent()) return;
    console.error("Failed to load pull requests:", error);
    if (list) {
      list.innerHTML = `<div class="empty-sm"><span>${esc(pullRequestLoadFailureText(errorText(error)))}</span></div>`;
    }
  }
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
    if (typeof refreshAfterGitMutation === "function") {
      await refreshAfterGitMutation(expectedRepo, "Creating the pull request", loadPullRequests);
    } else {
      await loadPullRequests();
    }
    if (S.repo === expectedRepo && pr.url) await openExternalUrl(pr.url);
  } catch (error) {
    if (S.repo === expectedRepo) toast("Failed to create PR: " + errorText(error), true);
  } finally {
    if (S.repo === expectedRepo) hideProgress();
  }
}
