#include "git/remotes/remote_edit.h"

#include <unistd.h>

#include <climits>
#include <initializer_list>
#include <iterator>
#include <set>

#include "git/core/git_command.h"
#include "git/core/libgit2.h"
#include "git/core/repository_open.h"
#include "git/core/stale_locks.h"
#include "util/os_path.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

// libgit2 takes C strings: a text holding a NUL cannot be handed over.
GitStatus refuse_nul(std::initializer_list<const std::string*> texts) {
  for (const auto* text : texts) {
    if (holds_nul(*text)) return fail(GitError::generic(kNulInPathMessage));
  }
  return ok_unit;
}

// libgit2 would write the URL of a remote that does not exist, leaving half a remote; git refuses.
GitStatus ensure_remote_exists(git_repository* repo, const std::string& name) {
  Remote remote;
  const int rc = git_remote_lookup(out(remote), repo, name.c_str());
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return fail(GitError::generic("No such remote '" + name + "'"));
  }
  return check(rc);
}

// libgit2 1.5 moves or deletes a remote's section one entry at a time and stops at the first key
// that holds several values (a second fetch refspec, say), leaving half a remote behind. Such
// remotes are renamed and removed by the git command line, which moves whole sections.
GitResult<bool> has_repeated_key(git_repository* repo, const std::string& name) {
  Config all;
  if (auto st = check(git_repository_config_snapshot(out(all), repo)); !st) return fail(st.error());
  Config local;
  if (git_config_open_level(out(local), all.get(), GIT_CONFIG_LEVEL_LOCAL) < 0) return false;
  ConfigIterator entries;
  if (auto st = check(git_config_iterator_new(out(entries), local.get())); !st) return fail(st.error());
  const std::string prefix = "remote." + name + ".";
  std::set<std::string> seen;
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, entries.get()) == 0) {
    const std::string key = entry->name;
    if (key.starts_with(prefix) && !seen.insert(key).second) return true;
  }
  return false;
}

GitStatus run_git_status(const std::filesystem::path& repo_path, const std::vector<std::string>& args) {
  if (auto ran = run_git(repo_path, args); !ran) return fail(ran.error());
  return ok_unit;
}

// What git leaves unchanged when it renames a remote: fetch refspecs that do not write below
// the remote's own remote-tracking folder.
GitResult<std::vector<std::string>> unmovable_fetch_refspecs(git_repository* repo, const std::string& name) {
  Remote remote;
  if (auto st = check(git_remote_lookup(out(remote), repo, name.c_str())); !st) return fail(st.error());
  StrArray specs;
  if (auto st = check(git_remote_get_fetch_refspecs(specs.get(), remote.get())); !st) return fail(st.error());
  const std::string own_folder = ":refs/remotes/" + name + "/";
  std::vector<std::string> kept;
  for (auto& spec : specs.strings()) {
    if (is_valid_utf8(spec) && spec.find(own_folder) == std::string::npos) kept.push_back(std::move(spec));
  }
  return kept;
}

// Whether `relative` can be made below `root`: each folder on the way is a folder or missing, and
// the path itself is missing, an empty folder (taken away first, as Git does) or, when `file_ok`,
// a file (replaced). Anything else stops Git and libgit2 half way.
GitStatus check_creatable(const std::filesystem::path& root, const std::string& relative, bool file_ok) {
  std::filesystem::path at = root;
  const std::filesystem::path parts(relative);
  for (auto part = parts.begin(); part != parts.end(); ++part) {
    at /= *part;
    std::error_code error;
    const auto type = std::filesystem::status(at, error).type();
    if (type == std::filesystem::file_type::not_found) return ok_unit;
    const bool last = std::next(part) == parts.end();
    const bool fits = type == std::filesystem::file_type::directory
                          ? !last || std::filesystem::is_empty(at, error)
                          : last && file_ok && type == std::filesystem::file_type::regular;
    if (!fits || error) return fail(GitError::generic("Cannot rename remote: '" + at.string() + "' is in the way"));
  }
  return ok_unit;
}

// Every remote-tracking reference's name under the new remote name must be writable, and free, with
// its file and reflog, and no lock may be left on the configuration, the packed references or a
// reference that moves:
// libgit2 and git move a remote's section first and its references one by one, and stop at the
// first one they cannot write, with the section moved and that reference already gone.
GitStatus check_references_movable(git_repository* repo, const std::string& old_name, const std::string& new_name) {
  const std::string old_prefix = "refs/remotes/" + old_name + "/";
  const std::string new_prefix = "refs/remotes/" + new_name + "/";
  ReferenceIterator names;
  if (auto st = check(git_reference_iterator_new(out(names), repo)); !st) return st;
  std::vector<std::string> moving;
  std::vector<std::string> staying;
  std::vector<std::string> locked{"config", "packed-refs"};
  const char* name = nullptr;
  while (git_reference_next_name(&name, names.get()) == 0) {
    std::string ref(name);
    if (ref.starts_with(old_prefix)) {
      moving.push_back(new_prefix + ref.substr(old_prefix.size()));
      locked.push_back(ref);
      locked.push_back(moving.back());
    } else {
      staying.push_back(std::move(ref));
    }
  }
  const std::filesystem::path common = git_repository_commondir(repo);
  long name_max = ::pathconf(common.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = 255;
  constexpr std::size_t kLockSuffix = 5;  // ".lock"
  for (const auto& target : moving) {
    bool fits = (common / "logs" / target).native().size() + kLockSuffix < PATH_MAX;
    for (std::size_t start = 0; fits && start <= target.size();) {
      std::size_t end = std::min(target.find('/', start), target.size());
      fits = end - start + kLockSuffix <= static_cast<std::size_t>(name_max);
      start = end + 1;
    }
    if (!fits) return fail(GitError::generic("Remote name is too long for the reference " + target));
    for (const auto& other : staying) {
      if (other == target || other.starts_with(target + "/") || target.starts_with(other + "/")) {
        return fail(GitError::generic("Cannot rename remote: the reference " + other + " is in the way"));
      }
    }
    // Its loose file and its reflog, whose folders a file may block.
    if (auto st = check_creatable(common, target, false); !st) return st;
    if (auto st = check_creatable(common / "logs", target, true); !st) return st;
  }
  return refuse_stale_shared_locks(repo, locked);
}

}  // namespace

GitStatus add_remote(const std::filesystem::path& repo_path, const std::string& name, const std::string& url) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = refuse_nul({&name, &url}); !st) return st;
  Remote remote;
  return check(git_remote_create(out(remote), repo->get(), name.c_str(), url.c_str()));
}

GitStatus remove_remote(const std::filesystem::path& repo_path, const std::string& name) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = refuse_nul({&name}); !st) return st;
  auto repeated = has_repeated_key(repo->get(), name);
  if (!repeated) return fail(repeated.error());
  if (*repeated) return run_git_status(repo_path, {"remote", "remove", "--", name});
  return check(git_remote_delete(repo->get(), name.c_str()));
}

GitResult<std::vector<std::string>> rename_remote(const std::filesystem::path& repo_path, const std::string& old_name,
                                                  const std::string& new_name) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = refuse_nul({&old_name, &new_name}); !st) return fail(st.error());
  if (auto st = check_references_movable(repo->get(), old_name, new_name); !st) return fail(st.error());
  auto repeated = has_repeated_key(repo->get(), old_name);
  if (!repeated) return fail(repeated.error());
  if (*repeated) {
    auto unmovable = unmovable_fetch_refspecs(repo->get(), old_name);
    if (!unmovable) return fail(unmovable.error());
    if (auto st = run_git_status(repo_path, {"remote", "rename", "--", old_name, new_name}); !st) return fail(st.error());
    return unmovable;
  }
  StrArray problems;
  if (auto st = check(git_remote_rename(problems.get(), repo->get(), old_name.c_str(), new_name.c_str())); !st) {
    return fail(st.error());
  }
  std::vector<std::string> kept;
  for (auto& problem : problems.strings()) {
    if (is_valid_utf8(problem)) kept.push_back(std::move(problem));
  }
  return kept;
}

GitStatus set_remote_url(const std::filesystem::path& repo_path, const std::string& name, const std::string& url) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = refuse_nul({&name, &url}); !st) return st;
  if (auto st = ensure_remote_exists(repo->get(), name); !st) return st;
  return check(git_remote_set_url(repo->get(), name.c_str(), url.c_str()));
}

GitStatus set_remote_push_url(const std::filesystem::path& repo_path, const std::string& name,
                              const std::optional<std::string>& url) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = refuse_nul({&name}); !st) return st;
  if (url) {
    if (auto st = refuse_nul({&*url}); !st) return st;
  }
  if (auto st = ensure_remote_exists(repo->get(), name); !st) return st;
  int rc = git_remote_set_pushurl(repo->get(), name.c_str(), url ? url->c_str() : nullptr);
  // libgit2 1.5 reports a push URL that is already absent as not found: nothing to remove.
  if (!url && rc == GIT_ENOTFOUND) return ok_unit;
  return check(rc);
}

}  // namespace tolv::git
