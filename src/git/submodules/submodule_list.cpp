/*
 * Reads a repository's submodules through libgit2 and turns each into a plain record for JSON.
 * collect_submodules opens the repository, obtains owned handles from lookup_submodules and
 * describes them one by one. A bad path or a failed status is recorded in the entry itself, so the
 * rest of the list is still returned.
 */
#include "git/submodules/submodule_list.h"

#include "git/core/path_checks.h"
#include "git/core/remote_url.h"
#include "git/core/repository_open.h"
#include "util/lossy_utf8.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

// The order of the tests sets the priority: a submodule with both edited files and a different
// commit checked out is "modified", not "new_commits". Bits not tested here do not count, so one
// that is newly staged and otherwise unchanged is "clean".
std::string state_from_status(unsigned status) {
  if ((status & GIT_SUBMODULE_STATUS_IN_WD) == 0 || (status & GIT_SUBMODULE_STATUS_WD_UNINITIALIZED) != 0) {
    return "not_initialized";
  }
  constexpr unsigned kLocalChanges =
      GIT_SUBMODULE_STATUS_WD_INDEX_MODIFIED | GIT_SUBMODULE_STATUS_WD_WD_MODIFIED | GIT_SUBMODULE_STATUS_WD_UNTRACKED;
  if ((status & kLocalChanges) != 0) return "modified";
  if ((status & (GIT_SUBMODULE_STATUS_INDEX_MODIFIED | GIT_SUBMODULE_STATUS_WD_MODIFIED)) != 0) return "new_commits";
  return "clean";
}

// The ids belong to the submodule handle, so the chosen one is turned into text while the handle
// is alive.
std::optional<std::string> head_sha(git_submodule* submodule) {
  for (const git_oid* id : {git_submodule_wd_id(submodule), git_submodule_index_id(submodule),
                            git_submodule_head_id(submodule)}) {
    if (id != nullptr) return oid_to_hex(*id);
  }
  return std::nullopt;
}

SubmoduleInfo describe_submodule(git_repository* repo, git_submodule* submodule) {
  SubmoduleInfo info;
  const std::string raw_path = git_submodule_path(submodule);
  const std::string raw_name = git_submodule_name(submodule);
  // Made for display: replaced bytes cannot be recovered, so the checks and lookups below use the
  // raw text.
  info.path = lossy_utf8(raw_path);
  info.name = is_valid_utf8(raw_name) ? raw_name : info.path;
  const auto raw_url = submodule_raw_url(submodule);
  if (raw_url) info.url = redact_url_credentials(*raw_url);

  // Tested before asking for the status, which would look into the working directory at that path.
  if (!is_valid_utf8(raw_path) || !validate_repo_relative_path(raw_path)) {
    info.state = "unknown";
    info.status_error = kUnsafeSubmodulePath;
  } else {
    unsigned status = 0;
    // Ignoring nothing makes untracked files count as changes too.
    if (const int rc = git_submodule_status(&status, repo, raw_name.c_str(), GIT_SUBMODULE_IGNORE_NONE); rc < 0) {
      const std::string message = GitError::from_libgit2(rc).message;
      info.state = "unknown";
      // libgit2 may quote the URL in its message, so it is masked here as well.
      info.status_error = raw_url ? sanitize_remote_message(message, *raw_url) : message;
    } else {
      info.state = state_from_status(status);
    }
  }
  info.head_sha = head_sha(submodule);
  return info;
}

}  // namespace

Json to_json_value(const SubmoduleInfo& info) {
  // Missing values become null, so every key is present in the object.
  auto optional = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
  return Json{{"name", info.name},         {"path", info.path},   {"url", optional(info.url)},
              {"head_sha", optional(info.head_sha)}, {"state", info.state}, {"status_error", optional(info.status_error)}};
}

// Works in two passes: the handle given to the callback belongs to the enumeration, so only names
// are kept, and each is then looked up to get a handle the caller owns. One failed lookup fails
// the whole call.
GitResult<std::vector<Submodule>> lookup_submodules(git_repository* repo) {
  std::vector<std::string> names;
  auto collect = [](git_submodule*, const char* name, void* payload) -> int {
    static_cast<std::vector<std::string>*>(payload)->emplace_back(name);
    return 0;
  };
  if (auto walked = check(git_submodule_foreach(repo, collect, &names)); !walked) return fail(walked.error());
  std::vector<Submodule> submodules;
  for (const auto& name : names) {
    Submodule submodule;
    if (auto found = check(git_submodule_lookup(out(submodule), repo, name.c_str())); !found) {
      return fail(found.error());
    }
    submodules.push_back(std::move(submodule));
  }
  return submodules;
}

// The text is copied because libgit2's pointer lives only as long as the submodule. It is not
// masked: callers do that before showing it.
std::optional<std::string> submodule_raw_url(git_submodule* submodule) {
  const char* url = git_submodule_url(submodule);
  if (url == nullptr || !is_valid_utf8(url)) return std::nullopt;
  return std::string(url);
}

GitResult<std::vector<SubmoduleInfo>> collect_submodules(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto submodules = lookup_submodules(repo->get());
  if (!submodules) return fail(submodules.error());
  std::vector<SubmoduleInfo> listed;
  for (auto& submodule : *submodules) {
    listed.push_back(describe_submodule(repo->get(), submodule.get()));
    // Frees each handle once described instead of holding them all until the list is complete.
    submodule.reset();
  }
  return listed;
}

}  // namespace tolv::git
