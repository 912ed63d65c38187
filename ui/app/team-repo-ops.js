// Tags, team metrics, stash, issues and pull requests.

// ==== Tags on remotes ====

async function pushTags() {
  const repo = S.repo;
  if (!repo) {
    toast("Open a repository first", true);
    return;
  }
  progress("Pushing tags...");
  try {
    await invoke("push_tags", { remoteName: null, expectedRepo: repo });
    if (S.repo === repo) toast("Tags pushed");
  } catch (error) {
    if (S.repo === repo) toast("Failed to push tags: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function pushTag(name, repo = S.repo) {
  if (!repo || S.repo !== repo) return;
  if (!window.confirm('Push tag "' + name + '" to the configured push remote?') || S.repo !== repo) return;
  progress("Pushing tag " + name + "...");
  try {
    await invoke("push_tag", { name, remoteName: null, expectedRepo: repo });
    if (S.repo === repo) toast("Pushed tag " + name);
  } catch (error) {
    if (S.repo === repo) toast("Failed to push tag " + name + ": " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function deleteRemoteTag(name, repo = S.repo) {
  if (!repo || S.repo !== repo) return;
  const question = 'Delete published tag "' + name +
    '" from the configured push remote? This affects everyone using that remote.';
  if (!window.confirm(question) || S.repo !== repo) return;
  progress("Deleting remote tag " + name + "...");
  try {
    await invoke("delete_remote_tag", { name, remoteName: null, expectedRepo: repo });
    if (S.repo === repo) toast("Deleted remote tag " + name);
  } catch (error) {
    if (S.repo === repo) toast("Failed to delete remote tag " + name + ": " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

// ==== End of tags on remotes ====

// ==== Stashes ====

let loadedStashes = [];
let stashListRequestSequence = 0;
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
  const requestId = ++stashListRequestSequence;
  const repo = S.repo;
  const list = document.getElementById("stash-list");
  if (list && !list.querySelector(".stash-item")) list.innerHTML = skelRowsHTML(2);
  const stale = () => requestId !== stashListRequestSequence || S.repo !== repo;
  try {
    const stashes = await invoke("stash_list", { expectedRepo: repo });
    if (stale()) return;
    renderStashList(stashes || []);
  } catch (error) {
    if (stale()) return;
    if (!errorText(error).includes("No repository loaded")) console.error("Failed to load stashes:", error);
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
    if (typeof loadStatus === "function") await loadStatus();
    if (S.repo !== repo) return;
    await loadStashList();
    if (S.repo === repo) toast("Changes stashed");
  } catch (error) {
    if (S.repo !== repo) return;
    console.error("Stash failed:", error);
    toast("Stash failed: " + stashErrorText(error), true);
    await Promise.all([typeof loadStatus === "function" ? loadStatus() : null, loadStashList()]);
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
    if (typeof loadStatus === "function") await loadStatus();
    if (S.repo !== repo) return;
    await loadStashList();
    if (S.repo === repo) toast(texts.done);
  } catch (error) {
    if (S.repo !== repo) return;
    await Promise.all([typeof loadStatus === "function" ? loadStatus() : null, loadStashList()]);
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
    await syncRefreshAfterSuccess(repo, "Creating branch from stash");
  } catch (error) {
    if (S.repo !== repo) return;
    await syncRefreshAfterFailure(repo, "Create branch from stash");
    if (S.repo === repo) toast("Could not create branch from stash: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

// ==== End of stashes ====
