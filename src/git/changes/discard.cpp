#include "git/changes/discard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "git/changes/intent_to_add.h"
#include "git/core/checkout_paths.h"
#include "git/core/index_write_lock.h"
#include "git/core/libgit2.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "git/core/session.h"
#include "util/os_error.h"
#include "util/regular_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

GitError directory_refusal(const std::string& path) {
  return GitError::generic("Refusing to recursively discard directory '" + path +
                           "'; select its untracked files individually");
}

// The entry's type without following a final link; not_found when it does not exist.
GitResult<fs::file_type> entry_type(const fs::path& path) {
  std::error_code error;
  auto status = fs::symlink_status(path, error);
  if (error && error != std::errc::no_such_file_or_directory) return fail(to_git_error(error));
  return error ? fs::file_type::not_found : status.type();
}

// Where a path belongs: restored from the index, or deleted from the disk; an entry `git add -N`
// made goes with its file, as the new file it stands for (its index version is no content of the
// file's but an empty placeholder, which a restore would write over the file and stage).
enum class DiscardKind { Tracked, Untracked, IntentToAdd };

GitResult<DiscardKind> classify(git_index* index, const fs::path& workdir, const std::string& path) {
  if (auto checked = ensure_no_symlinked_dirs(workdir, path); !checked) return fail(checked.error());
  if (has_conflict_stages(index, path)) {
    return fail(GitError::generic("Cannot discard conflicted path '" + path + "'; resolve the conflict explicitly"));
  }
  const git_index_entry* entry = git_index_get_bypath(index, path.c_str(), 0);
  if (entry != nullptr && !is_intent_to_add(*entry)) return DiscardKind::Tracked;
  auto type = entry_type(workdir / path);
  if (!type) return fail(type.error());
  if (*type == fs::file_type::directory) return fail(directory_refusal(path));
  return entry != nullptr ? DiscardKind::IntentToAdd : DiscardKind::Untracked;
}

// libgit2 leaves a working file it cannot read as it is, and reports nothing: such a file is
// refused first, with its error.
GitStatus ensure_readable(const fs::path& workdir, const std::string& path) {
  const fs::path file = workdir / path;
  auto type = entry_type(file);
  if (!type) return fail(type.error());
  if (*type != fs::file_type::regular) return ok_unit;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return fail(GitError::generic("Failed to discard changes to '" + path + "': " + os_error_text(errno)));
  }
  ::close(fd);
  return ok_unit;
}

GitStatus restore_from_index(git_repository* repo, git_index* index, const std::vector<std::string>& paths) {
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  // Exact paths: a tracked file named like a pattern ("*.txt") must not restore other files.
  options.checkout_strategy = GIT_CHECKOUT_FORCE;
  return checkout_exact_paths(options, paths, [&](const git_checkout_options* exact) {
    return git_checkout_index(repo, index, exact);
  });
}

GitStatus delete_untracked(const fs::path& workdir, const std::string& path) {
  auto relative = validate_repo_relative_path(path);
  if (!relative) return fail(relative.error());
  if (auto checked = ensure_no_symlinked_dirs(workdir, *relative); !checked) return fail(checked.error());
  const fs::path target = workdir / *relative;
  auto type = entry_type(target);
  if (!type) return fail(type.error());
  if (*type == fs::file_type::not_found) return ok_unit;
  if (*type == fs::file_type::directory) return fail(directory_refusal(path));
  if (::unlink(target.c_str()) == 0) return ok_unit;
  const int first_error = errno;
  if (*type == fs::file_type::symlink && ::rmdir(target.c_str()) == 0) return ok_unit;
  return fail(GitError::generic("Failed to discard untracked file '" + path + "': " + os_error_text(first_error)));
}

// A FIFO, socket or device where a tracked file belongs holds nothing to keep: it goes, as with
// `git restore`, before the checkout (which would wait on a FIFO for a reader).
GitStatus remove_special_entry(const fs::path& workdir, const std::string& path) {
  auto type = entry_type(workdir / path);
  if (!type) return fail(type.error());
  if (special_entry_kind(*type) == nullptr) return ok_unit;
  if (::unlink((workdir / path).c_str()) == 0) return ok_unit;
  return fail(GitError::generic("Failed to discard '" + path + "': " + os_error_text(errno)));
}

}  // namespace

GitResult<std::vector<std::string>> prepare_discard_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> prepared;
  for (const auto& path : paths) {
    auto relative = validate_repo_relative_path(path);
    if (!relative) return fail(relative.error());
    prepared.push_back(to_git_path(*relative));
  }
  return prepared;
}

GitStatus discard_paths(const fs::path& repo_path, const std::vector<std::string>& paths) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto index = load_index(repo->get());
  if (!index) return fail(index.error());
  const char* workdir_text = git_repository_workdir(repo->get());
  if (workdir_text == nullptr) return fail(GitError::generic("Cannot discard in a bare repository"));
  const fs::path workdir(workdir_text);

  std::vector<std::string> tracked;
  std::vector<std::string> untracked;
  std::vector<std::string> intended;
  for (const auto& path : paths) {
    auto kind = classify(index->get(), workdir, path);
    if (!kind) return fail(kind.error());
    switch (*kind) {
      case DiscardKind::Tracked: tracked.push_back(path); break;
      case DiscardKind::Untracked: untracked.push_back(path); break;
      case DiscardKind::IntentToAdd: intended.push_back(path); break;
    }
  }
  for (const auto& path : tracked) {
    if (auto readable = ensure_readable(workdir, path); !readable) return readable;
  }
  for (const auto& path : tracked) {
    if (auto cleared = remove_special_entry(workdir, path); !cleared) return cleared;
  }
  if (!tracked.empty()) {
    if (auto restored = restore_from_index(repo->get(), index->get(), tracked); !restored) return restored;
  }
  if (!intended.empty()) {
    // The entries go first: a file left behind by a failed deletion is then only untracked.
    for (const auto& path : intended) {
      if (auto removed = check(git_index_remove_bypath(index->get(), path.c_str())); !removed) return removed;
    }
    if (auto written = write_index(index->get()); !written) return written;
  }
  for (const auto& path : untracked) {
    if (auto deleted = delete_untracked(workdir, path); !deleted) return deleted;
  }
  for (const auto& path : intended) {
    if (auto deleted = delete_untracked(workdir, path); !deleted) return deleted;
  }
  return ok_unit;
}

}  // namespace tolv::git
