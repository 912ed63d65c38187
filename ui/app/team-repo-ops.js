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
