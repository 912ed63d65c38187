/*
 * Creates, deletes, renames and re-addresses remotes through libgit2. The five functions share no
 * state: a call opens the repository afresh, checks its texts for NUL and then makes one libgit2
 * call whose code decides the result. The check has to come before c_str(), because libgit2 would
 * stop reading at the NUL and act on a shortened name or URL.
 */
#include "git/remote_edit.h"

#include <initializer_list>

#include "git/libgit2.h"
#include "git/repository_open.h"
#include "util/os_path.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

// libgit2 takes C strings: a text holding a NUL cannot be handed over.
GitStatus refuse_nul(std::initializer_list<const std::string*> texts) {
  for (const auto* text : texts) {
    // A std::string holding "ori\0gin" has length 7, but through c_str() libgit2 would see the
    // remote "ori".
    if (holds_nul(*text)) return fail(GitError::generic(kNulInPathMessage));
  }
  return ok_unit;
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
  return check(git_remote_delete(repo->get(), name.c_str()));
}

GitResult<std::vector<std::string>> rename_remote(const std::filesystem::path& repo_path, const std::string& old_name,
                                                  const std::string& new_name) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = refuse_nul({&old_name, &new_name}); !st) return fail(st.error());
  // A rename can succeed and still leave fetch refspecs that are not in the default form as they
  // were. libgit2 lists those here, and they become the result.
  StrArray problems;
  if (auto st = check(git_remote_rename(problems.get(), repo->get(), old_name.c_str(), new_name.c_str())); !st) {
    return fail(st.error());
  }
  std::vector<std::string> kept;
  for (auto& problem : problems.strings()) {
    // A refspec that is not UTF-8 is left out of the list; the rename still counts as done.
    if (is_valid_utf8(problem)) kept.push_back(std::move(problem));
  }
  return kept;
}

GitStatus set_remote_url(const std::filesystem::path& repo_path, const std::string& name, const std::string& url) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = refuse_nul({&name, &url}); !st) return st;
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
  // A null URL deletes the push URL setting, so pushes go to the fetch URL again. An empty string
  // is not the same as no value: it is handed on as text.
  int rc = git_remote_set_pushurl(repo->get(), name.c_str(), url ? url->c_str() : nullptr);
  // libgit2 1.5 reports a push URL that is already absent as not found: nothing to remove.
  if (!url && rc == GIT_ENOTFOUND) return ok_unit;
  return check(rc);
}

}  // namespace tolv::git
