// Commit form, AI commit message, fetch, pull and push.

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

// Refreshes after a successful operation; the shared refresh when the page has one.
async function syncRefreshAfterSuccess(repo, label) {
  if (typeof refreshAfterGitMutation === "function") return refreshAfterGitMutation(repo, label);
  if (S.repo !== repo) return;
  try {
    await refreshAll();
  } catch (error) {
    if (S.repo === repo) toast(label + " succeeded, but some repository views could not refresh: " + errorText(error), true);
  }
}

// Reloads the views after a failed operation; the shared refresh when the page has one.
async function syncRefreshAfterFailure(repo, label) {
  if (typeof refreshAfterFailedGitOperation === "function") return refreshAfterFailedGitOperation(repo, label);
  if (S.repo !== repo) return;
  const filesPanel = document.getElementById("panel-files");
  const filesOpen = Boolean(filesPanel) && !filesPanel.classList.contains("collapsed");
  const load = (name, ...args) => (typeof window[name] === "function" ? window[name](...args) : null);
  try {
    await Promise.all([
      load("loadBranches"), loadFetchRemoteMenu(), load("loadCommits"), load("loadStatus"), load("loadStashList"),
      load("loadTags"), load("loadSubmodules"), load("loadWorktrees"),
      filesOpen ? load("loadRepositoryFileTree", true) : null,
    ]);
  } catch (error) {
    console.warn(label + " failed and repository refresh was incomplete:", error);
  }
}

let fetchRemoteMenuRequestSequence = 0;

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
  const requestId = ++fetchRemoteMenuRequestSequence;
  const repo = S.repo;
  const fetchMenu = document.getElementById("fetch-remote-actions");
  const pushMenu = document.getElementById("push-remote-actions");
  if (fetchMenu) fetchMenu.replaceChildren();
  if (pushMenu) pushMenu.replaceChildren();
  if ((!fetchMenu && !pushMenu) || !repo) return;
  const stale = () => requestId !== fetchRemoteMenuRequestSequence || S.repo !== repo;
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
    if (stale()) return;
    console.warn("Could not load configured remotes for the fetch menu:", error);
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
    await syncRefreshAfterSuccess(repo, label);
  } catch (error) {
    if (S.repo !== repo) return;
    const text = errorText(error);
    toast(isGitAuthenticationError(text.toLowerCase()) ? FETCH_AUTH_MESSAGE : "Fetch failed: " + text, true);
    await syncRefreshAfterFailure(repo, label);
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
    await syncRefreshAfterSuccess(repo, "Fetch all remotes");
  } catch (error) {
    if (S.repo !== repo) return;
    const text = errorText(error);
    const lower = text.toLowerCase();
    if (lower.includes("successfully fetched:")) {
      toast("Some remotes failed, but successful updates were refreshed. " + text, true);
      await syncRefreshAfterSuccess(repo, "Partial fetch all remotes");
      return;
    }
    if (isGitAuthenticationError(lower)) {
      toast("Fetch authentication failed. Check each remote's Git credential helper or SSH agent settings.", true);
    } else {
      toast("Fetch all failed: " + text, true);
    }
    await syncRefreshAfterFailure(repo, "Fetch all remotes");
  } finally {
    if (S.repo === repo) hideProgress();
  }
}

function openConflictsAfterPull(repo) {
  toast("Pull failed: Merge conflicts detected", true);
  if (typeof openFirstConflict === "function") openFirstConflict(repo);
}

async function gitPull() {
  const repo = S.repo;
  if (!repo) return;
  progress("Pulling...");
  try {
    await invoke("pull", { rebase: false, ffOnly: false, useConfig: true, expectedRepo: repo });
    if (S.repo !== repo) return;
    toast("Pull complete");
    await syncRefreshAfterSuccess(repo, "Pull");
  } catch (error) {
    if (S.repo !== repo) return;
    await syncRefreshAfterFailure(repo, "Pull");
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

// Fetches the upstream and checks the branch is behind it. The rebase editor replays only onto
// an ancestor of HEAD, so a branch that is behind cannot be handed to it here.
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
    if (typeof loadBranches === "function") await loadBranches();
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
    toast("The interactive pull cannot be handed to the rebase editor while the branch is behind " + upstream +
      '. Use "Pull with Rebase", or open the rebase editor after integrating.', true);
  } catch (error) {
    if (S.repo !== repo) return;
    await syncRefreshAfterFailure(repo, "Interactive pull preparation");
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
    await syncRefreshAfterSuccess(repo, "Pull with rebase");
  } catch (error) {
    if (S.repo !== repo) return;
    await syncRefreshAfterFailure(repo, "Pull with rebase");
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
    await syncRefreshAfterSuccess(repo, "Fast-forward pull");
  } catch (error) {
    if (S.repo !== repo) return;
    await syncRefreshAfterFailure(repo, "Fast-forward pull");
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
    await syncRefreshAfterSuccess(repo, mode);
  } catch (error) {
    if (S.repo !== repo) return;
    await syncRefreshAfterFailure(repo, "Push");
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
  const signedIn = session.state === "signed_in" || session.state === "renewing";
  set("ai-tolv-session", available ? "TOLV connected" : signedIn ? "TOLV unavailable \u00b7 Retry" : "Sign in or create a TOLV account");
  for (const id of ["menu-tolv-sign-out", "menu-tolv-account"]) {
    const entry = document.getElementById(id);
    if (entry) entry.disabled = !signedIn;
  }
  if (typeof updateAICommitButton === "function") updateAICommitButton();
}

// ==== End of AI availability and the account session ====
