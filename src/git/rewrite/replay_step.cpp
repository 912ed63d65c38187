// One step of the replay: apply the commit with libgit2's cherry-pick, then record it through the
// command line. The tree and parents of the commit about to be made are saved first, so a commit
// made just before an interruption is recognised instead of being made twice.
#include <string_view>

#include "git/core/git_command.h"
#include "git/core/object_id.h"
#include "git/core/replay_state_store.h"
#include "git/history/commit_node.h"
#include "git/rewrite/commit_with_git.h"
#include "git/rewrite/recommit_message.h"
#include "git/rewrite/replay_engine.h"
#include "util/unicode_text.h"

namespace tolv::git {
namespace {

// replay_step picks one commit into index and files and then commits the resulting tree, either as
// a new commit on HEAD or, for squash and fixup, in place of HEAD. It returns false while the
// index has conflicts; the caller pauses and calls again with `continuing`, which skips the pick
// and uses the index as resolved. A step whose tree equals HEAD's makes no commit and only ends
// the cherry-pick state. The shared ReplayState is saved after the pick and again just before the
// commit.
constexpr const char* kBareRepository = "Cannot replay commits in a bare repository";

// The parents are those the coming commit will have: HEAD itself for a new commit, HEAD's own
// parents when HEAD is replaced.
GitStatus record_pending_commit(git_repository* repo, ReplayState& state, const git_oid& tree,
                                std::vector<std::string> parents) {
  state.pending_tree = oid_to_hex(tree);
  state.pending_parents = std::move(parents);
  return save_replay_state(repo, state);
}

// Cuts trailing whitespace but keeps leading whitespace, by measuring where the trimmed view ends
// inside `text`. For "  fix\n" the offset 2 plus the length 3 keeps the first 5 characters, "
// fix". Blank text returns early, so the pointer subtraction only runs on a non-empty view.
std::string trim_end(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return {};
  return std::string(text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size()));
}

GitResult<std::filesystem::path> workdir_of(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return fail(GitError::generic(kBareRepository));
  return std::filesystem::path(workdir);
}

// Ends the cherry-pick state that libgit2's cherry-pick left, when it is still there.
GitStatus quit_cherry_pick(git_repository* repo) {
  if (git_repository_state(repo) != GIT_REPOSITORY_STATE_CHERRYPICK) return ok_unit;
  auto workdir = workdir_of(repo);
  if (!workdir) return fail(workdir.error());
  if (auto quit = run_git(*workdir, {"cherry-pick", "--quit"}); !quit) return fail(quit.error());
  return ok_unit;
}

bool is_squash_or_fixup(const ReplayAction& action) {
  return action.kind == ReplayAction::Kind::Squash || action.kind == ReplayAction::Kind::Fixup;
}

}  // namespace

GitResult<bool> replay_step(git_repository* repo, const git_oid& commit_id, const ReplayAction& action,
                            ReplayState& state, bool continuing) {
  Commit commit;
  if (auto st = check(git_commit_lookup(out(commit), repo, &commit_id)); !st) return fail(st.error());

  Index index;
  if (auto st = check(git_repository_index(out(index), repo)); !st) return fail(st.error());
  // `git` may have rewritten the index since this handle last read it.
  if (auto st = check(git_index_read(index.get(), 0)); !st) return fail(st.error());

  // When continuing, a second pick would work against the resolution already in the index.
  if (!continuing) {
    if (auto st = check(git_cherrypick(repo, commit.get(), nullptr)); !st) return fail(st.error());
    state.step_applied = true;
    if (auto st = save_replay_state(repo, state); !st) return fail(st.error());
  }

  if (auto st = check(git_index_read(index.get(), 0)); !st) return fail(st.error());
  // Tested before the tree is written, because libgit2 cannot write a tree from an index with
  // conflicts.
  if (git_index_has_conflicts(index.get())) return false;

  git_oid step_tree{};
  if (auto st = check(git_index_write_tree(&step_tree, index.get())); !st) return fail(st.error());
  Object head_object;
  if (auto st = check(git_revparse_single(out(head_object), repo, "HEAD^{commit}")); !st) return fail(st.error());
  const auto* head = reinterpret_cast<const git_commit*>(head_object.get());
  const std::string step_message = recommit_message(repo, commit.get());
  // True when HEAD already contains everything the step would change, for instance because `onto`
  // has the same fix. No commit is made then, not even for a reword.
  const bool unchanged = git_oid_equal(git_commit_tree_id(head), &step_tree);

  if (!is_squash_or_fixup(action)) {
    if (!unchanged) {
      const std::string& message = action.kind == ReplayAction::Kind::Reword ? action.message : step_message;
      auto workdir = workdir_of(repo);
      if (!workdir) return fail(workdir.error());
      if (auto st = record_pending_commit(repo, state, step_tree, {oid_to_hex(*git_commit_id(head))}); !st) {
        return fail(st.error());
      }
      auto author = recommit_author(repo, commit.get());
      if (!author) return fail(author.error());
      // Needs no quit_cherry_pick first: an ordinary git commit concludes the cherry-pick itself.
      if (auto st = commit_with_git(*workdir, message, author->get(), false); !st) {
        return fail(st.error());
      }
      return true;
    }
  } else {
    auto onto = parse_oid(state.onto);
    if (!onto) return fail(onto.error());
    // HEAD still at `onto` means no step has produced a commit, so amending would rewrite the base
    // commit itself. This also happens when the steps before the squash were all unchanged.
    if (git_oid_equal(git_commit_id(head), &*onto)) {
      return fail(GitError::generic(
          "Cannot squash or fixup this commit because no earlier replayed commit produced a new commit"));
    }
    if (!unchanged) {
      std::string message = recommit_message(repo, head);
      // Squash joins both messages with one blank line: "A\n" and "\nB\n" become "A\n\nB". Fixup
      // keeps HEAD's message and drops the step's.
      if (action.kind == ReplayAction::Kind::Squash) {
        message = trim_end(message) + "\n\n" + std::string(trim_unicode_whitespace(step_message));
      }
      auto workdir = workdir_of(repo);
      if (!workdir) return fail(workdir.error());
      if (auto st = record_pending_commit(repo, state, step_tree, commit_parent_ids(head)); !st) {
        return fail(st.error());
      }
      // git refuses to amend while a cherry-pick is in progress, so that state has to end before
      // the commit.
      if (auto st = quit_cherry_pick(repo); !st) return fail(st.error());
      if (auto st = commit_with_git(*workdir, message, nullptr, true); !st) return fail(st.error());
      return true;
    }
  }

  // Reached only when no commit was made, so nothing else has ended the cherry-pick.
  if (auto st = quit_cherry_pick(repo); !st) return fail(st.error());
  return true;
}

}  // namespace tolv::git
