/*
 * Builds the branch records in a fixed order: HEAD's name is settled first, local branches are
 * compared with it as they are collected, and whether one matched decides if HEAD gets an entry of
 * its own before the remote-tracking branches follow. Trouble with a branch's upstream mostly
 * lands in that branch's `sync_error`, so the rest of the list survives it, while a failed walk
 * over the references fails the whole call. Names that are not UTF-8 are replaced, blanked or
 * passed over before they reach a record.
 */
#include "git/history/branch_list.h"

#include "git/history/branch_iteration.h"
#include "git/core/object_text.h"
#include "git/core/replay_state_store.h"
#include "git/core/repository_open.h"
#include "util/text_file.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

constexpr std::string_view kHeadsPrefix = "refs/heads/";

std::string utf8_or_empty(const char* text) { return text != nullptr && is_valid_utf8(text) ? text : ""; }

// The local branch a paused rebase is rewriting, whose name HEAD stands for while it is detached:
// from Tolv's continuation record, else from git's own "head-name" of an interactive or an
// apply-backend rebase, as `git status` and `git branch` name it.
std::optional<std::string> branch_being_rebased(git_repository* repo) {
  // Turns `refs/heads/topic` plus a line end into `topic`. Text without the prefix, such as the
  // `detached HEAD` git writes when the rebase began off a branch, gives nothing, as does the bare
  // prefix.
  auto local_name = [](std::string_view ref) -> std::optional<std::string> {
    while (!ref.empty() && (ref.back() == '\n' || ref.back() == '\r')) ref.remove_suffix(1);
    if (!ref.starts_with(kHeadsPrefix) || ref.size() == kHeadsPrefix.size() || !is_valid_utf8(ref)) return std::nullopt;
    return std::string(ref.substr(kHeadsPrefix.size()));
  };
  if (auto record = load_rebase_state(repo); record && record.value()) {
    if (auto name = local_name(record.value()->branch_ref)) return name;
  }
  // For a linked worktree this is its own git folder, so the rebase found is the one paused in
  // that worktree.
  const std::filesystem::path git_dir = git_repository_path(repo);
  for (const char* folder : {"rebase-merge", "rebase-apply"}) {
    if (auto text = read_file_start(git_dir / folder / "head-name", 4096)) {
      if (auto name = local_name(*text)) return name;
    }
  }
  return std::nullopt;
}

// An empty optional means there is no name to mark, which is not an error: the list is then made
// without a current branch.
GitResult<std::optional<std::string>> head_name(git_repository* repo) {
  Reference head;
  const int rc = git_repository_head(out(head), repo);
  if (rc == GIT_ENOTFOUND) return std::optional<std::string>();
  // An unborn branch has no commit for HEAD to resolve to, so HEAD is read unresolved: a target of
  // `refs/heads/main` gives `main`.
  if (rc == GIT_EUNBORNBRANCH) {
    Reference symbolic;
    if (auto st = check(git_reference_lookup(out(symbolic), repo, "HEAD")); !st) return fail(st.error());
    const char* target = git_reference_symbolic_target(symbolic.get());
    if (target == nullptr || !is_valid_utf8(target)) return std::optional<std::string>();
    const std::string_view text(target);
    if (!text.starts_with(kHeadsPrefix)) return std::optional<std::string>();
    return std::optional<std::string>(std::string(text.substr(kHeadsPrefix.size())));
  }
  if (auto st = check(rc); !st) return fail(st.error());
  // Outside a rebase a detached HEAD falls through to its shorthand, which is `HEAD`.
  if (git_repository_head_detached(repo) == 1) {
    if (auto rebased = branch_being_rebased(repo)) return rebased;
  }
  const char* shorthand = git_reference_shorthand(head.get());
  if (!is_valid_utf8(shorthand)) return std::optional<std::string>();
  return std::optional<std::string>(shorthand);
}

// A tip that cannot be peeled to a commit gives an empty summary, so the branch is still listed.
std::string tip_summary(git_reference* branch) {
  Object commit;
  if (git_reference_peel(out(commit), branch, GIT_OBJECT_COMMIT) < 0) return "";
  return first_message_line(reinterpret_cast<const git_commit*>(commit.get()));
}

// Whether a configuration entry exists; a lookup error other than not-found fails.
GitResult<bool> config_entry_exists(git_config* config, const std::string& key) {
  git_config_entry* raw = nullptr;
  const int rc = git_config_get_entry(&raw, config, key.c_str());
  if (rc == GIT_ENOTFOUND) return false;
  if (auto st = check(rc); !st) return fail(st.error());
  git_config_entry_free(raw);
  return true;
}

// Needs `info.name` filled in, as the configuration keys are built from it. Fails just when the
// configuration cannot be read; other trouble goes into `sync_error`.
GitStatus fill_tracking(git_repository* repo, git_reference* branch, BranchInfo& info) {
  Reference upstream;
  const int rc = git_branch_upstream(out(upstream), branch);
  if (rc < 0) {
    // libgit2 holds just the latest error of a thread, so the message is taken before the
    // configuration calls can replace it.
    const GitError lookup = GitError::from_libgit2(rc);
    Config config;
    if (auto st = check(git_repository_config_snapshot(out(config), repo)); !st) return fail(st.error());
    auto remote = config_entry_exists(config.get(), "branch." + info.name + ".remote");
    if (!remote) return fail(remote.error());
    auto merge = config_entry_exists(config.get(), "branch." + info.name + ".merge");
    if (!merge) return fail(merge.error());
    // With neither key present the branch simply has no upstream, and no error is recorded.
    if (*remote || *merge) info.sync_error = "Configured upstream is unavailable: " + lookup.message;
    return ok_unit;
  }
  const char* upstream_name = nullptr;
  // A failure here does not return: the counts below need the commits, not the name.
  if (const int name_rc = git_branch_name(&upstream_name, upstream.get()); name_rc < 0) {
    info.sync_error = GitError::from_libgit2(name_rc).message;
  } else if (is_valid_utf8(upstream_name)) {
    info.upstream = upstream_name;
  }
  const git_oid* local_tip = git_reference_target(branch);
  const git_oid* upstream_tip = git_reference_target(upstream.get());
  if (local_tip == nullptr || upstream_tip == nullptr) {
    // An error recorded earlier is kept, since it came first.
    if (!info.sync_error) info.sync_error = "Could not resolve the branch or upstream commit";
    return ok_unit;
  }
  size_t ahead = 0;
  size_t behind = 0;
  // Ahead counts commits reachable from the local tip alone, behind those from the upstream alone.
  // If both split at B, with C and D local and E upstream, the result is 2 ahead and 1 behind.
  if (const int graph_rc = git_graph_ahead_behind(&ahead, &behind, repo, local_tip, upstream_tip); graph_rc < 0) {
    if (!info.sync_error) info.sync_error = GitError::from_libgit2(graph_rc).message;
    return ok_unit;
  }
  info.ahead = static_cast<std::uint32_t>(ahead);
  info.behind = static_cast<std::uint32_t>(behind);
  return ok_unit;
}

}  // namespace

// Missing optionals are written as null, so the set of keys is the same for each branch.
Json to_json_value(const BranchInfo& branch) {
  return Json{{"name", branch.name},
              {"full_name", branch.full_name},
              {"is_remote", branch.is_remote},
              {"is_head", branch.is_head},
              {"upstream", branch.upstream ? Json(*branch.upstream) : Json(nullptr)},
              {"ahead", branch.ahead},
              {"behind", branch.behind},
              {"sync_error", branch.sync_error ? Json(*branch.sync_error) : Json(nullptr)},
              {"last_commit", branch.last_commit}};
}

std::string first_message_line(const git_commit* commit) {
  const std::string message = commit_text(commit, git_commit_message(commit));
  std::string_view line(message);
  // Without a line feed `find` gives npos and the whole message is taken. `Fix crash\r\nDetails`
  // becomes `Fix crash\r` here and loses the `\r` next.
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

GitResult<std::vector<BranchInfo>> list_branch_records(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  git_repository* raw = repo->get();
  auto head = head_name(raw);
  if (!head) return fail(head.error());

  std::vector<BranchInfo> records;
  bool head_listed = false;
  // `skip_failed` is false, so a reference that fails to load ends the listing instead of quietly
  // leaving a branch out.
  auto locals = visit_branches(raw, GIT_BRANCH_LOCAL, false, [&](git_reference* branch) -> GitStatus {
    BranchInfo info;
    const char* name = nullptr;
    if (auto st = check(git_branch_name(&name, branch)); !st) return fail(st.error());
    info.name = is_valid_utf8(name) ? name : "unnamed";
    info.full_name = utf8_or_empty(git_reference_name(branch));
    if (auto st = fill_tracking(raw, branch, info); !st) return fail(st.error());
    info.last_commit = tip_summary(branch);
    info.is_head = *head && **head == info.name;
    head_listed = head_listed || info.is_head;
    records.push_back(std::move(info));
    return ok_unit;
  });
  if (!locals) return fail(locals.error());

  // Reached when no local branch matched: in a new repository HEAD may name `main` before it
  // exists, and a detached HEAD has no branch. The entry has no upstream, counts or last commit.
  if (*head && !head_listed) {
    BranchInfo info;
    info.name = **head;
    info.full_name = std::string(kHeadsPrefix) + **head;
    info.is_head = true;
    records.push_back(std::move(info));
  }

  auto remotes = visit_branches(raw, GIT_BRANCH_REMOTE, false, [&](git_reference* branch) -> GitStatus {
    // Symbolic references such as `origin/HEAD` are left out, as they would repeat the branch they
    // point to.
    const char* symbolic = git_reference_symbolic_target(branch);
    if (symbolic != nullptr && is_valid_utf8(symbolic)) return ok_unit;
    const char* name = nullptr;
    if (auto st = check(git_branch_name(&name, branch)); !st) return fail(st.error());
    if (!is_valid_utf8(name)) return ok_unit;
    BranchInfo info;
    info.name = name;
    info.full_name = utf8_or_empty(git_reference_name(branch));
    info.is_remote = true;
    info.last_commit = tip_summary(branch);
    records.push_back(std::move(info));
    return ok_unit;
  });
  if (!remotes) return fail(remotes.error());
  return records;
}

}  // namespace tolv::git
