/*
 * Creates or amends a commit by running `git commit`, after libgit2 has been used to check the
 * repository state, the index tree, HEAD and the identity. A refusal from those checks comes
 * before git runs, so HEAD has not moved. The identity takes one of three routes: left to git's
 * configuration, passed as arguments, or passed through a configuration file when it is too long.
 * Once git succeeds, HEAD is read again to return the new commit's id.
 */
#include "git/changes/commit.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "git/changes/intent_to_add.h"
#include "git/core/commit_identity.h"
#include "git/core/git_command.h"
#include "git/core/identity_config.h"
#include "git/core/libgit2.h"
#include "git/core/operation_write_record.h"
#include "git/core/path_checks.h"
#include "git/core/replay_state_store.h"
#include "git/core/repository_open.h"
#include "util/lossy_utf8.h"
#include "util/os_path.h"

namespace tolv::git {
namespace {

struct Identity {
  std::string name;
  std::string email;
};

constexpr const char* kCommitDuringRebase =
    "Cannot create a commit while a Tolv interactive rebase is awaiting recovery. Stage the resolved files and "
    "continue the rebase, or abort it first";

// libgit2 has separate states for a sequence of reverts or cherry-picks. They are not listed here,
// so `check_operation_state` refuses a commit during one.
bool is_operation(int state) {
  return state == GIT_REPOSITORY_STATE_MERGE || state == GIT_REPOSITORY_STATE_REVERT ||
         state == GIT_REPOSITORY_STATE_CHERRYPICK;
}

// An amend needs a repository with no operation under way, while a new commit may also conclude
// one that `is_operation` accepts.
GitStatus check_operation_state(int state, bool amend) {
  if (state == GIT_REPOSITORY_STATE_NONE) return ok_unit;
  if (amend) return fail(GitError::generic("Cannot amend a commit while another Git operation is in progress"));
  if (!is_operation(state)) {
    return fail(GitError::generic("Cannot create a commit while repository operation " +
                                  std::string(repository_state_name(state)) + " is in progress"));
  }
  return ok_unit;
}

// The tree git commits: the index's, without the intent-to-add entries, which git does not commit.
GitResult<git_oid> write_index_tree(git_repository* repo) {
  auto index = load_index(repo);
  if (!index) return fail(index.error());
  auto as_staged = without_intent_to_add(index->get());
  if (!as_staged) return fail(as_staged.error());
  git_oid tree{};
  // The filtered index is written with the repository named explicitly, as `git_index_write_tree`
  // works only for an index that belongs to one. libgit2 writes no tree from an index with
  // conflicts, so unresolved files stop the commit here.
  const int rc = *as_staged ? git_index_write_tree_to(&tree, (*as_staged)->get(), repo)
                            : git_index_write_tree(&tree, index->get());
  if (auto written = check(rc); !written) return fail(written.error());
  return tree;
}

int collect_merge_heads(const git_oid* id, void* payload) {
  // The id is copied because the pointer is only good during the callback; returning nonzero would
  // end the listing early.
  static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
  return 0;
}

GitStatus check_merge_heads(git_repository* repo) {
  std::vector<git_oid> heads;
  if (auto listed = check(git_repository_mergehead_foreach(repo, collect_merge_heads, &heads)); !listed) {
    return fail(listed.error());
  }
  if (heads.empty()) {
    return fail(GitError::generic("Merge state has no MERGE_HEAD; refusing to create a single-parent commit"));
  }
  return ok_unit;
}

GitResult<Signature> default_signature(git_repository* repo) {
  Signature signature;
  if (auto found = check(git_signature_default(out(signature), repo)); !found) return fail(found.error());
  return signature;
}

std::string signature_name_lossy(const git_signature* signature) { return lossy_utf8(signature->name); }
std::string signature_email_lossy(const git_signature* signature) { return lossy_utf8(signature->email); }

// The identity forced on Git for a new (not amended) commit, or none to leave it to Git.
GitResult<std::optional<Identity>> new_commit_identity(git_repository* repo, const std::filesystem::path& repo_path,
                                                       const CommitRequest& request) {
  const auto& name = request.author_name;
  const auto& email = request.author_email;
  if (name && email) return std::optional<Identity>(Identity{*name, *email});
  // Git will use its own configuration, so it is enough to confirm beforehand that both roles can
  // be filled.
  if (!name && !email) {
    if (auto known = require_commit_identity(repo_path, CommitRoles::AuthorAndCommitter); !known) {
      return fail(known.error());
    }
    return std::optional<Identity>();
  }
  // Only one half was given, so the other comes from the configured signature: a request with just
  // a name keeps the configured e-mail.
  auto fallback = default_signature(repo);
  if (!fallback) return fail(fallback.error());
  return std::optional<Identity>(Identity{name ? *name : signature_name_lossy(fallback->get()),
                                          email ? *email : signature_email_lossy(fallback->get())});
}

GitStatus validate_identity(const Identity& identity) {
  // A NUL would cut the name or e-mail short, on the command line or in a file alike.
  if (holds_nul(identity.name) || holds_nul(identity.email)) return fail(nul_argument_refusal());
  // The signature is built only for libgit2 to judge the values, then dropped. It rejects empty
  // parts and angle brackets, which would break the `name <email>` form of `--author`.
  Signature signature;
  return check(git_signature_now(out(signature), identity.name.c_str(), identity.email.c_str()));
}

// An identity too long for arguments, as configuration: the new commit's author and committer,
// or the amended commit's author, which then takes the old author date as `--author` keeps it.
struct IdentityThroughFile {
  IdentityConfigFile file;
  std::string kept_author_date;  // "@<seconds> <offset>" when amending
};

// The `-c` options must precede `commit`, since git takes them only before the subcommand. For a
// new commit they supply the committer while `--author` supplies the author; an amend gets
// `--author` alone, so its committer stays the configured one.
std::vector<std::string> commit_arguments(const CommitRequest& request, const std::optional<Identity>& identity,
                                          const IdentityThroughFile* through_file) {
  std::vector<std::string> args;
  if (through_file != nullptr) {
    args = through_file->file.git_options();
  } else if (identity && !request.amend) {
    args = {"-c", "user.name=" + identity->name, "-c", "user.email=" + identity->email};
  }
  // `-F -` makes git read the message from standard input, so its length is not bound by the limit
  // on arguments.
  args.insert(args.end(), {"commit", "-F", "-"});
  if (request.amend) args.push_back("--amend");
  // An unset choice adds no flag and leaves signing to git's configuration; true and false each
  // override it.
  if (request.sign) args.push_back(*request.sign ? "-S" : "--no-gpg-sign");
  if (request.signoff) args.push_back("-s");
  if (through_file == nullptr) {
    if (identity) args.push_back("--author=" + identity->name + " <" + identity->email + ">");
  } else if (request.amend) {
    // `--reset-author` makes git take the author from the configuration, but it would also renew
    // the author date, so `--date` puts the old one back.
    args.insert(args.end(), {"--reset-author", "--date=" + through_file->kept_author_date});
  }
  return args;
}

// The author date of the commit `head` names, as git reads it back exactly.
GitResult<std::string> author_date_of(git_reference* head) {
  Object commit;
  if (auto peeled = check(git_reference_peel(out(commit), head, GIT_OBJECT_COMMIT)); !peeled) return fail(peeled.error());
  const git_time& when = git_commit_author(reinterpret_cast<git_commit*>(commit.get()))->when;
  // The sign is written apart from the digits, because a negative offset would also give a
  // negative remainder. An offset of -330 becomes 330 minutes, then 5 hours and 30 minutes,
  // printed as "-0530".
  const int minutes = when.offset < 0 ? -when.offset : when.offset;
  return fmt::format("@{} {}{:02}{:02}", when.time, when.offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

GitResult<std::string> head_target(git_repository* repo) {
  // HEAD is looked up afresh: a reference obtained before the commit still holds the old id.
  Reference head;
  if (auto resolved = check(git_repository_head(out(head), repo)); !resolved) return fail(resolved.error());
  const git_oid* target = git_reference_target(head.get());
  if (target == nullptr) return fail(GitError::generic("Git committed but HEAD has no target"));
  return oid_to_hex(*target);
}

}  // namespace

// `create_commit` does not call this; it passes a blank message on to git, which by default aborts
// on an empty one.
bool is_blank_commit_message(const std::string& message) { return decode_trimmed(message).empty(); }

GitResult<std::string> create_commit(const std::filesystem::path& repo_path, const CommitRequest& request) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  const int state = git_repository_state(repo->get());
  if (auto allowed = check_operation_state(state, request.amend); !allowed) return fail(allowed.error());
  // A commit would move HEAD under the waiting rebase, which could then neither continue nor abort.
  auto record = load_rebase_state(repo->get());
  if (!record) return fail(GitError::generic(record.error()));
  if (*record) return fail(GitError::generic(kCommitDuringRebase));

  // Written for an amend too, although only a new commit compares it with HEAD, so an index that
  // cannot form a tree stops either one.
  auto tree = write_index_tree(repo->get());
  if (!tree) return fail(tree.error());
  if (state == GIT_REPOSITORY_STATE_MERGE) {
    if (auto merging = check_merge_heads(repo->get()); !merging) return fail(merging.error());
  }
  if (auto written = refuse_unwritten_result(repo->get()); !written) return fail(written.error());

  Reference head;
  const int resolved = git_repository_head(out(head), repo->get());
  // A branch without commits is not a failure: it means a first commit, with nothing to amend or
  // compare against.
  const bool unborn = resolved == GIT_EUNBORNBRANCH;
  if (unborn) {
    if (request.amend) return fail(GitError::generic("Nothing to amend: no HEAD commit"));
    if (is_operation(state)) {
      return fail(GitError::generic("Cannot create an initial commit while a Git operation is in progress"));
    }
  } else if (auto checked = check(resolved); !checked) {
    return fail(checked.error());
  }

  std::optional<Identity> identity;
  if (request.amend) {
    if (request.author_name && request.author_email) identity = Identity{*request.author_name, *request.author_email};
  } else {
    // Entries marked only as intent to add are absent from the tree, so having nothing else staged
    // counts as empty here.
    if (!unborn) {
      Object commit;
      if (auto peeled = check(git_reference_peel(out(commit), head.get(), GIT_OBJECT_COMMIT)); !peeled) {
        return fail(peeled.error());
      }
      // A merge may record an unchanged tree.
      if (state != GIT_REPOSITORY_STATE_MERGE &&
          git_oid_equal(&*tree, git_commit_tree_id(reinterpret_cast<git_commit*>(commit.get()))) != 0) {
        return fail(GitError::generic("Nothing to commit: staged tree matches HEAD (empty commit)"));
      }
    }
    auto resolved_identity = new_commit_identity(repo->get(), repo_path, request);
    if (!resolved_identity) return fail(resolved_identity.error());
    identity = std::move(*resolved_identity);
  }
  if (identity) {
    if (auto valid = validate_identity(*identity); !valid) return fail(valid.error());
  }
  if (request.amend) {
    // An amend already has an author, so only the committer has to be known.
    if (auto known = require_commit_identity(repo_path, CommitRoles::Committer); !known) return fail(known.error());
  }

  // Declared outside the block below so that the file object is still alive while git runs.
  std::optional<IdentityThroughFile> through_file;
  if (identity && identity_needs_file(identity->name, identity->email)) {
    std::string kept_date;
    if (request.amend) {
      auto date = author_date_of(head.get());
      if (!date) return fail(date.error());
      kept_date = std::move(*date);
    }
    // Git's `author` settings affect the author alone, leaving the committer of an amend as
    // configured, whereas `user` serves both roles of a new commit.
    auto file = IdentityConfigFile::create(request.amend ? "author" : "user", identity->name, identity->email);
    if (!file) return fail(file.error());
    through_file.emplace(IdentityThroughFile{std::move(*file), std::move(kept_date)});
  }
  const auto args = commit_arguments(request, identity, through_file ? &*through_file : nullptr);
  if (auto made = run_git(repo_path, args, request.message); !made) {
    return fail(made.error());
  }
  return head_target(repo->get());
}

}  // namespace tolv::git
