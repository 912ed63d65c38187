// Tags, team metrics, stash, issues and pull requests.

// ---- Tags panel ----

let tagListRequestSequence = 0;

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

function tagRowHTML(tag) {
  const name = String(tag.name ?? "");
  const unsupported = tagNameUnsupported(tag);
  const disabled = unsupported ? ' disabled title="' + escAttr(UNSUPPORTED_TAG_BUTTON_TITLE) + '"' : "";
  return (
    '<div class="tag-item" title="' + escAttr(tagTooltip(tag)) + '">' +
    '<img src="./icons/sidebar/tags.svg" data-inline alt="">' +
    '<span class="b-name">' + esc(name) + "</span>" +
    (tag.is_annotated === true ? '<span class="tag-kind">annotated</span>' : "") +
    (unsupported ? '<span class="tag-kind" title="Use a terminal to manage this ref">unsupported name</span>' : "") +
    '<button type="button" class="btn-sm" data-tag-push="' + escAttr(name) + '"' + disabled + ">Push</button>" +
    '<button type="button" class="btn-sm danger" data-tag-delete-remote="' + escAttr(name) + '"' + disabled +
    ">Delete Remote</button>" +
    '<button type="button" class="btn-sm danger" data-tag-delete="' + escAttr(name) + '" aria-label="' +
    escAttr("Delete tag " + name) + '"' + disabled + ">×</button>" +
    "</div>"
  );
}

function setTagBadge(id, count) {
  if (typeof setPanelBadge === "function") {
    setPanelBadge(id, count);
    return;
  }
  const badge = document.getElementById(id);
  if (!badge) return;
  badge.textContent = String(count);
  badge.classList.toggle("hidden", count === 0);
}

// Loads and draws the tag list; never rejects.
async function loadTags() {
  const requestId = ++tagListRequestSequence;
  const repo = S.repo;
  if (!repo) return;
  const isCurrent = () => requestId === tagListRequestSequence && S.repo === repo;
  const list = document.getElementById("tag-list");
  if (list && !list.querySelector(".tag-item")) list.innerHTML = skelRowsHTML(2);
  try {
    const tags = await invoke("list_tags", { expectedRepo: repo });
    if (!isCurrent()) return;
    S.tags = Array.isArray(tags) ? tags : [];
    renderTags(S.tags);
  } catch (error) {
    if (!isCurrent()) return;
    const message = errorText(error);
    if (message.includes("No repository loaded")) return;
    console.error("Failed to load tags:", message);
  }
}

function renderTags(tags) {
  const repo = S.repo;
  const items = Array.isArray(tags) ? tags : [];
  const pushAll = document.getElementById("btn-push-tags");
  if (pushAll) pushAll.disabled = items.length === 0;
  setTagBadge("sidebar-tag-count", items.length);
  setTagBadge("badge-tags", items.length);
  const list = document.getElementById("tag-list");
  if (!list) return;
  if (items.length === 0) {
    list.innerHTML = '<div class="empty-sm">No tags</div>';
    return;
  }
  list.innerHTML = items.map(tagRowHTML).join("");
  const bind = (attribute, action) => {
    for (const button of list.querySelectorAll("button[" + attribute + "]")) {
      const name = button.getAttribute(attribute);
      button.addEventListener("click", (event) => {
        event.stopPropagation();
        action(name, repo);
      });
    }
  };
  bind("data-tag-push", pushTag);
  bind("data-tag-delete-remote", deleteRemoteTag);
  bind("data-tag-delete", deleteTag);
  initInlineIcons(list);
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
  if (S.repo !== repo || typeof loadCommits !== "function") return;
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

let teamMetricsRequestSequence = 0;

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

// Loads the last 30 days' contributors; never rejects.
async function loadTeam() {
  const requestId = ++teamMetricsRequestSequence;
  const repo = S.repo;
  if (!repo) return;
  const isCurrent = () => requestId === teamMetricsRequestSequence && S.repo === repo;
  try {
    const metrics = await invoke("get_team_metrics", { sinceDays: 30, expectedRepo: repo });
    if (!isCurrent()) return;
    S.team = metrics && Array.isArray(metrics.contributors) ? metrics.contributors : [];
    renderTeam(metrics || {});
  } catch (error) {
    if (!isCurrent()) return;
    console.error("Failed to load team metrics:", error);
    const list = document.getElementById("team-list");
    if (list) list.innerHTML = '<div class="empty-sm">Team metrics unavailable</div>';
  }
}
