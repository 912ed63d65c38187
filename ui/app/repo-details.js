// Repository details dialog: the hosted repository's facts from its hosting service.
"use strict";

let repoDetailsRequestSequence = 0;

function setRepoDetail(id, value) {
  const element = document.getElementById(id);
  if (!element) return;
  element.textContent = value === null || value === undefined || value === "" ? "—" : String(value);
}

function formatRepoDate(value) {
  const date = new Date(value);
  if (value === null || value === undefined || Number.isNaN(date.getTime())) return "Unknown";
  return date.toLocaleDateString(undefined, { dateStyle: "medium" });
}

// The dialog's link points only to an https address; it never navigates the page itself.
function setRepoDetailsLink(url) {
  const link = document.getElementById("repo-details-link");
  if (!link) return;
  let target = null;
  try {
    const parsed = new URL(String(url));
    if (parsed.protocol === "https:") target = parsed.href;
  } catch {
    target = null;
  }
  if (target) {
    link.setAttribute("href", target);
    link.classList.remove("hidden");
  } else {
    link.removeAttribute("href");
    link.classList.add("hidden");
  }
}

function repoDetailsBadge(text, className) {
  const badge = document.createElement("span");
  badge.className = className;
  badge.textContent = text;
  return badge;
}

function renderRepoDetails(info) {
  const numberFormat = new Intl.NumberFormat();
  setRepoDetail("repo-details-name", info.full_name || info.name);
  setRepoDetail("repo-details-description", info.description || "No description provided.");
  const owner = info.owner || {};
  const ownerText =
    owner.name && owner.username ? `${owner.name} (@${owner.username})` : owner.name || owner.username || null;
  setRepoDetail("repo-details-owner", ownerText);
  setRepoDetail("repo-details-branch", info.default_branch);
  setRepoDetail("repo-details-language", info.language);
  setRepoDetail("repo-details-stars", numberFormat.format(info.stars || 0));
  setRepoDetail("repo-details-forks", numberFormat.format(info.forks || 0));
  setRepoDetail("repo-details-issues", numberFormat.format(info.open_issues || 0));
  setRepoDetail("repo-details-created", formatRepoDate(info.created_at));
  setRepoDetail("repo-details-updated", formatRepoDate(info.updated_at));
  setRepoDetail("repo-details-visibility", info.visibility || "Unknown visibility");
  setRepoDetailsLink(info.url);

  const flags = document.getElementById("repo-details-flags");
  if (flags) {
    flags.replaceChildren();
    if (info.is_fork) {
      const parentName = info.parent && info.parent.full_name;
      flags.append(repoDetailsBadge(parentName ? "Fork of " + parentName : "Fork", "repo-details-flag"));
    }
    if (info.archived) flags.append(repoDetailsBadge("Archived", "repo-details-flag"));
    if (info.disabled) flags.append(repoDetailsBadge("Disabled", "repo-details-flag"));
  }
  const topics = document.getElementById("repo-details-topics");
  if (topics) {
    topics.replaceChildren();
    for (const topic of info.topics || []) topics.append(repoDetailsBadge(topic, "repo-details-topic"));
  }
}

async function showRepoDetails() {
  const expectedRepo = S.repo;
  if (!expectedRepo) {
    toast("Open a repository first", true);
    return;
  }
  const request = ++repoDetailsRequestSequence;
  const isCurrent = () => request === repoDetailsRequestSequence && S.repo === expectedRepo;
  const content = document.getElementById("repo-details-content");
  if (content) content.classList.add("hidden");
  set("repo-details-status", "Loading hosted repository details…");
  showModal("modal-repo-details");
  try {
    await invoke("init_repo_manager");
    if (!isCurrent()) return;
    const info = await invoke("get_repo_info", { expectedRepo });
    if (!isCurrent()) return;
    renderRepoDetails(info);
    set("repo-details-status", "");
    if (content) content.classList.remove("hidden");
  } catch (error) {
    if (!isCurrent()) return;
    set("repo-details-status", "Could not load hosted details: " + errorText(error));
  }
}

function setupRepoDetails() {
  const link = document.getElementById("repo-details-link");
  if (!link) return;
  link.addEventListener("click", (event) => {
    event.preventDefault();
    const target = link.getAttribute("href");
    if (target) openExternalUrl(target);
  });
}

document.addEventListener("DOMContentLoaded", setupRepoDetails);
