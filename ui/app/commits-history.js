// History, commit details, diff and blame; bisect, rebase editor, cherry-pick and revert.

// ---- History actions: checkout, branch and tag at a commit, reset, undo, reflog recovery ----
// Each action carries the repository it was asked for and stops silently once another one is open.

const RESET_MODES = ["soft", "mixed", "hard"];
const RESET_PROMPT =
  "Reset modes: soft keeps changes staged, mixed keeps them unstaged, hard resets tracked files. " +
  "Every mode moves HEAD to the selected commit. Untracked files are usually preserved, but files " +
  "blocking the target tree may be overwritten or removed.";
const HARD_RESET_CONFIRM =
  "Hard reset moves HEAD and discards staged and tracked working-tree changes. Untracked files are " +
  "usually preserved, but files blocking the target tree may be overwritten or removed. Continue?";
const REFLOG_LIMIT = 30;
const REFLOG_PROMPT = "HEAD reflog (newest first). Choose an entry number to recover as a new local branch:";

// A commit id, given either as the id itself or as a commit record.
function commitIdOf(commit) {
  if (commit && typeof commit === "object") return typeof commit.hash === "string" ? commit.hash : "";
  return typeof commit === "string" ? commit : "";
}

// The reset mode of a prompt answer: {stop} when cancelled or empty, {mode}, or {error}.
function resetModeChoice(answer) {
  if (answer == null) return { stop: true };
  const mode = String(answer).trim().toLowerCase();
  if (!mode) return { stop: true };
  if (!RESET_MODES.includes(mode)) return { error: "Choose soft, mixed, or hard reset" };
  return { mode };
}

// One numbered line of the reflog dialog.
function reflogLine(entry, number) {
  const when = new Date(Number(entry.timestamp) * 1000).toLocaleString();
  const message = String(entry.message || "(no reflog message)").replace(/\s+/g, " ").trim();
  return number + ". " + when + " " + String(entry.new_oid).slice(0, 8) + " " + message;
}

// The entry number chosen in the reflog dialog, or null unless it is from 1 to `count`.
function reflogChoice(answer, count) {
  const number = parseInt(String(answer).trim(), 10);
  return Number.isInteger(number) && number >= 1 && number <= count ? number : null;
}

function refreshViewsAfterSuccess(repo, label) {
  if (typeof refreshAfterGitMutation === "function") return refreshAfterGitMutation(repo, label);
  if (S.repo !== repo) return Promise.resolve();
  return refreshAll().catch((error) => {
    if (S.repo === repo) {
      toast(label + " succeeded, but some repository views could not refresh: " + errorText(error), true);
    }
  });
}

function refreshViewsAfterFailure(repo, label) {
  if (typeof refreshAfterFailedGitOperation === "function") return refreshAfterFailedGitOperation(repo, label);
  if (S.repo !== repo) return Promise.resolve();
  return refreshAll().catch((error) => console.error(label + ": refresh after failure failed:", error));
}

// Runs a reload that may be missing or may fail, without failing the action around it.
async function reloadQuietly(reload, what) {
  if (typeof reload !== "function") return;
  try {
    await reload();
  } catch (error) {
    console.error("Could not reload " + what + ":", error);
  }
}

async function checkoutCommit(commit, repo = S.repo) {
  const id = commitIdOf(commit);
  if (!repo || S.repo !== repo || !id) return;
  if (!window.confirm("Checkout this commit? This will detach HEAD.")) return;
  if (S.repo !== repo) return;
  progress("Checking out...");
  try {
    try {
      await invoke("checkout_commit", { hash: id, expectedRepo: repo });
    } catch (error) {
      if (S.repo !== repo) return;
      toast("Checkout failed: " + errorText(error), true);
      await refreshViewsAfterFailure(repo, "Commit checkout");
      return;
    }
    if (S.repo !== repo) return;
    toast("Checked out " + id.slice(0, 7));
    await refreshViewsAfterSuccess(repo, "Commit checkout");
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function createBranchAtCommit(commit, repo = S.repo) {
  const id = commitIdOf(commit);
  if (!repo || S.repo !== repo || !id) return;
  const answer = window.prompt("New branch name", "");
  if (S.repo !== repo || answer == null || !answer.trim()) return;
  const name = answer.trim();
  progress("Creating branch at commit...");
  try {
    await invoke("create_branch_at", { branchName: name, commitHash: id, expectedRepo: repo });
    if (S.repo !== repo) return;
    await reloadQuietly(typeof loadBranches === "function" ? loadBranches : null, "branches");
    if (S.repo !== repo) return;
    toast("Created branch " + name + " at " + id.slice(0, 7));
  } catch (error) {
    if (S.repo === repo) toast("Could not create branch: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function resetToCommit(commit, repo = S.repo) {
  const id = commitIdOf(commit);
  if (!repo || S.repo !== repo || !id) return;
  const choice = resetModeChoice(window.prompt(RESET_PROMPT, "mixed"));
  if (S.repo !== repo || choice.stop) return;
  if (choice.error) {
    toast(choice.error, true);
    return;
  }
  const mode = choice.mode;
  if (mode === "hard" && !window.confirm(HARD_RESET_CONFIRM)) return;
  if (S.repo !== repo) return;
  progress("Resetting current branch (" + mode + ")...");
  try {
    try {
      await invoke("reset", { commit: id, mode, expectedRepo: repo });
    } catch (error) {
      if (S.repo !== repo) return;
      toast("Reset failed: " + errorText(error), true);
      await refreshViewsAfterFailure(repo, "Reset");
      return;
    }
    if (S.repo !== repo) return;
    toast("Reset current branch to " + id.slice(0, 7) + " (" + mode + ")");
    await refreshViewsAfterSuccess(repo, "Reset");
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function undoLastCommit(repo = S.repo) {
  if (!repo || S.repo !== repo) return;
  if (!window.confirm("Undo the last commit? Changes are kept in the working directory (mixed reset).")) return;
  if (S.repo !== repo) return;
  progress("Undoing last commit...");
  try {
    try {
      await invoke("reset_to_parent", { n: 1, mode: "mixed", expectedRepo: repo });
    } catch (error) {
      if (S.repo !== repo) return;
      toast("Undo failed: " + errorText(error), true);
      await refreshViewsAfterFailure(repo, "Undo last commit");
      return;
    }
    if (S.repo !== repo) return;
    toast("Last commit undone (changes kept unstaged)");
    await refreshViewsAfterSuccess(repo, "Undo last commit");
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function createTagAtCommit(commit, repo = S.repo) {
  const id = commitIdOf(commit);
  if (!repo || S.repo !== repo || !id) return;
  // The name goes out as typed: the back end decides whether it is a valid tag name.
  const name = window.prompt("Tag name (at " + id.slice(0, 7) + "):");
  if (S.repo !== repo || !name) return;
  progress("Creating tag...");
  try {
    try {
      await invoke("create_lightweight_tag", { name, target: id, expectedRepo: repo });
    } catch (error) {
      if (S.repo === repo) toast("Tag failed: " + errorText(error), true);
      return;
    }
    if (S.repo !== repo) return;
    toast("Created tag " + name);
    await refreshViewsAfterSuccess(repo, "Creating tag " + name);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

async function showReflog() {
  const repo = S.repo;
  if (!repo) {
    toast("Open a repository first", true);
    return;
  }
  progress("Loading HEAD reflog...");
  try {
    const answered = await invoke("get_reflog", { limit: REFLOG_LIMIT, expectedRepo: repo });
    if (S.repo !== repo) return;
    const entries = Array.isArray(answered) ? answered : [];
    if (entries.length === 0) {
      toast("The HEAD reflog is empty", true);
      return;
    }
    const lines = entries.map((entry, index) => reflogLine(entry, index + 1));
    const choice = window.prompt(REFLOG_PROMPT + "\n\n" + lines.join("\n"), "1");
    if (S.repo !== repo || choice == null) return;
    const number = reflogChoice(choice, entries.length);
    if (number === null) {
      toast("Choose an entry number from 1 to " + entries.length + ".", true);
      return;
    }
    const entry = entries[number - 1];
    const id8 = String(entry.new_oid).slice(0, 8);
    const nameAnswer = window.prompt("Create a recovery branch at " + id8 + ":", "recovery/" + id8);
    if (S.repo !== repo || nameAnswer == null) return;
    const name = nameAnswer.trim();
    if (!name) return;
    await invoke("create_branch_at", { branchName: name, commitHash: entry.new_oid, expectedRepo: repo });
    if (S.repo !== repo) return;
    await Promise.all([
      reloadQuietly(typeof loadBranches === "function" ? loadBranches : null, "branches"),
      reloadQuietly(typeof loadCommits === "function" ? loadCommits : null, "commits"),
    ]);
    if (S.repo !== repo) return;
    toast("Recovered " + id8 + " as " + name);
  } catch (error) {
    if (S.repo === repo) toast("Could not recover reflog entry: " + errorText(error), true);
  } finally {
    if (S.repo === repo) hideProgress();
  }
}
