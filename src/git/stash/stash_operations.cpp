#include "git/stash/stash_operations.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "git/changes/intent_to_add.h"
#include "git/core/git_command.h"
#include "git/core/index_text.h"
#include "git/core/kept_entry_bits.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "git/core/special_entry_checkout.h"
#include "git/stash/stash_apply_undo.h"
#include "git/stash/stash_list.h"
#include "logging/log.h"
#include "util/regular_file.h"
#include "util/unicode_text.h"

namespace tolv::git {
namespace {

constexpr unsigned kCountedChanges = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED |
                                     GIT_STATUS_INDEX_RENAMED | GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_WT_NEW |
                                     GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE |
                                     GIT_STATUS_WT_RENAMED;

// libgit2 sees a FIFO, socket or device at a tracked path as a deleted file, and the stash's
// checkout would then wait on a FIFO for a reader: git refuses such a path, and so does this.
// A link where a file is tracked is refused too: the stash's checkout writes the file through the
// link (libgit2 does not replace the link as git does), into whatever it names outside the
// repository, or waits for good on a FIFO it names.
GitStatus refuse_special_file(git_repository* repo, const git_status_entry& entry) {
  if ((entry.status & (GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE)) == 0 || entry.index_to_workdir == nullptr) {
    return ok_unit;
  }
  const char* path = entry.index_to_workdir->old_file.path;
  const char* workdir = git_repository_workdir(repo);
  if (path == nullptr || workdir == nullptr) return ok_unit;
  std::error_code error;
  const auto type = std::filesystem::symlink_status(std::filesystem::path(workdir) / path, error).type();
  if (const char* kind = special_entry_kind(type)) {
    return fail(GitError::generic(fmt::format("'{}' is {}: unsupported file type; cannot save the current worktree state",
                                              path, kind)));
  }
  const unsigned tracked = entry.index_to_workdir->old_file.mode;
  if (type == std::filesystem::file_type::symlink &&
      (tracked == GIT_FILEMODE_BLOB || tracked == GIT_FILEMODE_BLOB_EXECUTABLE)) {
    return fail(GitError::generic(
        fmt::format("'{}' is a link where a file is tracked; cannot save the current worktree state", path)));
  }
  return ok_unit;
}

// Whether the stash would take any change: untracked files always count, ignored files only when
// they are stashed too. A special file at a tracked path fails it.
GitResult<bool> has_changes_to_stash(git_repository* repo, bool include_ignored) {
  git_status_options options;
  if (auto init = check(git_status_init_options(&options, GIT_STATUS_OPTIONS_VERSION)); !init) {
    return fail(init.error());
  }
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
  if (include_ignored) options.flags |= GIT_STATUS_OPT_INCLUDE_IGNORED;
  StatusList statuses;
  if (auto listed = check(git_status_list_new(out(statuses), repo, &options)); !listed) return fail(listed.error());
  Index index;
  if (auto opened = check(git_repository_index(out(index), repo)); !opened) return fail(opened.error());
  const size_t count = git_status_list_entrycount(statuses.get());
  bool changed = false;
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(statuses.get(), i);
    if (is_skip_worktree_change(index.get(), *entry)) continue;
    if (auto special = refuse_special_file(repo, *entry); !special) return fail(special.error());
    if ((entry->status & GIT_STATUS_IGNORED) != 0) {
      changed = changed || include_ignored;
    } else if ((entry->status & kCountedChanges) != 0) {
      changed = true;
    }
  }
  return changed;
}

// Whether any index entry is skip-worktree: libgit2's stash would record the absent files of such
// entries as deleted and write them back into the working tree.
GitResult<bool> has_skip_worktree_entries(git_repository* repo) {
  Index index;
  if (auto opened = check(git_repository_index(out(index), repo)); !opened) return fail(opened.error());
  const size_t count = git_index_entrycount(index.get());
  for (size_t i = 0; i < count; ++i) {
    if ((git_index_get_byindex(index.get(), i)->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0) return true;
  }
  return false;
}

// The stash made by git itself, which leaves skip-worktree entries and their files alone.
GitResult<std::string> save_stash_with_git(const std::filesystem::path& repo_path, const StashPushRequest& request,
                                           const std::string& message) {
  std::vector<std::string> args{"stash", "push", "-m", message};
  if (request.include_ignored) {
    args.emplace_back("--all");
  } else if (request.include_untracked) {
    args.emplace_back("--include-untracked");
  }
  auto before = git_command(repo_path, {"rev-parse", "-q", "--verify", "refs/stash"});
  if (!before) return fail(before.error());
  if (auto saved = run_git(repo_path, args); !saved) return fail(saved.error());
  auto after = git_rev_parse_verify(repo_path, "refs/stash");
  if (!after) return fail(after.error());
  if (decode_trimmed(before->out) == *after) return fail(GitError::generic(kNothingToStash));
  return *after;
}

uint32_t stash_flags(const StashPushRequest& request) {
  if (request.include_ignored) return GIT_STASH_INCLUDE_UNTRACKED | GIT_STASH_INCLUDE_IGNORED;
  if (request.include_untracked) return GIT_STASH_INCLUDE_UNTRACKED;
  return GIT_STASH_DEFAULT;
}

enum class Restore { Pop, Apply };

GitStatus restore_stash(const std::filesystem::path& repo_path, std::uint64_t index, const std::string& stash_oid,
                        Restore mode) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  const char* action = mode == Restore::Pop ? "pop a stash" : "apply a stash";
  if (auto idle = ensure_no_operation_in_progress(repo->get(), action); !idle) return fail(idle.error());
  if (auto current = verify_stash_entry(repo->get(), index, stash_oid); !current) return fail(current.error());
  git_stash_apply_options options;
  if (auto init = check(git_stash_apply_options_init(&options, GIT_STASH_APPLY_OPTIONS_VERSION)); !init) {
    return fail(init.error());
  }
  options.flags = GIT_STASH_APPLY_REINSTATE_INDEX;
  // A stash that changes a ".gitattributes" has its other files written under the rules it brings.
  SpecialEntryGuard special_entries(repo->get(), options.checkout_options);
  git_oid id{};
  if (auto parsed = check(git_oid_fromstrn(&id, stash_oid.data(), stash_oid.size())); !parsed) return parsed;
  Commit stash;
  if (auto found = check(git_commit_lookup(out(stash), repo->get(), &id)); !found) return found;
  // The stash's working tree and index against HEAD: the files its apply may change.
  for (unsigned side : {0U, 1U}) {
    Tree tree;
    Commit index_commit;
    const git_commit* from = stash.get();
    if (side == 1 && git_commit_parent(out(index_commit), stash.get(), 1) == 0) from = index_commit.get();
    git_error_clear();
    if (auto st = check(git_commit_tree(out(tree), from)); !st) return st;
    if (auto st = prepare_skip_worktree_files(repo->get(), tree.get()); !st) return st;
  }
  auto undo = StashApplyUndo::keep(repo->get(), stash.get());
  if (!undo) return fail(undo.error());
  const int rc = mode == Restore::Pop ? git_stash_pop(repo->get(), index, &options)
                                      : git_stash_apply(repo->get(), index, &options);
  auto applied = check(rc);
  // A refusal over local changes wrote nothing; any other failure may have written part.
  if (!applied && rc != GIT_ECONFLICT) {
    if (auto put_back = undo->put_back(); !put_back) {
      GitError error = applied.error();
      error.message += "; what was written could not be taken back: " + put_back.error().text();
      return fail(std::move(error));
    }
  }
  if (!applied) return applied;
  return special_entries.write_again_under_new_attributes(repo->get());
}

// A stash's index commit cannot record an entry `git add -N` made (libgit2 would stash it as a staged
// empty file, which the pop then stages): refused, as `git stash` refuses it.
GitStatus refuse_intent_to_add(git_repository* repo) {
  auto index = load_index(repo);
  if (!index) return fail(index.error());
  const auto marked = intent_to_add_paths(index->get());
  if (marked.empty()) return ok_unit;
  return fail(GitError::generic(fmt::format(
      "Cannot stash while '{0}' is marked to be added (git add -N): a stash cannot hold such an entry, and "
      "git refuses it too (\"Entry '{0}' not uptodate. Cannot merge.\"). Stage '{0}' or unstage it, then stash again",
      marked.front())));
}

// The configured identity; what the configuration lacks is git's own "git stash <git@stash>", as
// `git stash` makes a stash where no identity is known.
GitResult<Signature> stash_signature(git_repository* repo) {
  Config config;
  if (auto opened = check(git_repository_config_snapshot(out(config), repo)); !opened) return fail(opened.error());
  auto value_or = [&](const char* key, const char* fallback) -> GitResult<std::string> {
    const char* value = nullptr;
    const int rc = git_config_get_string(&value, config.get(), key);
    if (rc == GIT_ENOTFOUND) {
      git_error_clear();
      return std::string(fallback);
    }
    if (auto read = check(rc); !read) return fail(read.error());
    return std::string(value);
  };
  auto name = value_or("user.name", "git stash");
  if (!name) return fail(name.error());
  auto email = value_or("user.email", "git@stash");
  if (!email) return fail(email.error());
  Signature signature;
  if (auto made = check(git_signature_now(out(signature), name->c_str(), email->c_str())); !made) {
    return fail(made.error());
  }
  return signature;
}

}  // namespace

GitResult<std::string> save_stash(const std::filesystem::path& repo_path, const StashPushRequest& request) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto idle = ensure_no_operation_in_progress(repo->get(), "stash changes"); !idle) return fail(idle.error());
  if (auto held = refuse_intent_to_add(repo->get()); !held) return fail(held.error());
  auto changed = has_changes_to_stash(repo->get(), request.include_ignored);
  if (!changed) return fail(changed.error());
  if (!*changed) return fail(GitError::generic(kNothingToStash));

  auto stasher = stash_signature(repo->get());
  if (!stasher) return fail(stasher.error());
  const std::string message = request.message.value_or("WIP");
  if (auto clean = ensure_no_nul(message); !clean) return fail(clean.error());
  log::info("tolv_studio::git", "Stashing changes with message: {}", message);
  auto skipped = has_skip_worktree_entries(repo->get());
  if (!skipped) return fail(skipped.error());
  if (*skipped) return save_stash_with_git(repo_path, request, message);
  git_oid stash_id;
  if (auto saved = check(git_stash_save(&stash_id, repo->get(), stasher->get(), message.c_str(), stash_flags(request)));
      !saved) {
    return fail(saved.error());
  }
  return oid_to_hex(stash_id);
}

GitStatus pop_stash(const std::filesystem::path& repo_path, std::uint64_t index, const std::string& stash_oid) {
  return restore_stash(repo_path, index, stash_oid, Restore::Pop);
}

GitStatus apply_stash(const std::filesystem::path& repo_path, std::uint64_t index, const std::string& stash_oid) {
  return restore_stash(repo_path, index, stash_oid, Restore::Apply);
}

GitStatus drop_stash(const std::filesystem::path& repo_path, std::uint64_t index, const std::string& stash_oid) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto current = verify_stash_entry(repo->get(), index, stash_oid); !current) return fail(current.error());
  return check(git_stash_drop(repo->get(), index));
}

GitResult<std::string> check_stash_branch_name(std::string_view branch_name) {
  ensure_libgit2();
  const std::string name(trim_unicode_whitespace(branch_name));
  auto invalid = [] { return fail(GitError::generic("Invalid branch name")); };
  if (name.empty() || name.front() == '-' || name.find('\0') != std::string::npos) return invalid();
  int valid = 0;
  const std::string ref = "refs/heads/" + name;
  if (git_reference_name_is_valid(&valid, ref.c_str()) < 0 || valid == 0) return invalid();
  return name;
}

GitStatus branch_from_stash(const std::filesystem::path& repo_path, std::uint64_t index, const std::string& stash_oid,
                            const std::string& branch_name) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto idle = ensure_no_operation_in_progress(repo->get(), "create a branch from a stash"); !idle) {
    return fail(idle.error());
  }
  if (auto clean = ensure_clean_worktree(repo->get()); !clean) return fail(clean.error());
  if (auto current = verify_stash_entry(repo->get(), index, stash_oid); !current) return fail(current.error());
  const std::string stash_ref = "stash@{" + std::to_string(index) + "}";
  if (auto created = run_git(repo_path, {"stash", "branch", branch_name, stash_ref}); !created) {
    return fail(created.error());
  }
  return ok_unit;
}

}  // namespace tolv::git
