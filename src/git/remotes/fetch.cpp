#include "git/remotes/fetch.h"

#include <vector>

#include "git/core/credentials.h"
#include "git/core/libgit2.h"
#include "git/remotes/network_failure.h"
#include "git/core/repository_open.h"
#include "logging/log.h"
#include "util/join_text.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

// The remote's fetch URL, or the empty text when absent or not UTF-8.
std::string fetch_url(git_remote* remote) {
  const char* url = git_remote_url(remote);
  if (url == nullptr || !is_valid_utf8(url)) return {};
  return url;
}

// One remote's fetch; the error is the failure message shown for it.
Result<Unit> fetch_one(git_repository* repo, const std::string& name, bool prune,
                       const std::optional<NetworkToken>& token) {
  Remote remote;
  if (git_remote_lookup(out(remote), repo, name.c_str()) < 0) return fail(GitError::from_libgit2(-1).message);
  const std::string url = fetch_url(remote.get());

  Config config;
  if (git_repository_config(out(config), repo) < 0) config.reset();
  auto callbacks = remote_callbacks(std::move(config), token);

  git_fetch_options options;
  git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION);
  options.callbacks = callbacks->raw();
  options.prune = prune ? GIT_FETCH_PRUNE : GIT_FETCH_PRUNE_UNSPECIFIED;

  remote.reset();
  if (git_remote_lookup(out(remote), repo, name.c_str()) < 0) return fail(GitError::from_libgit2(-1).message);
  if (git_remote_fetch(remote.get(), nullptr, &options, nullptr) < 0) {
    return fail(network_failure_message(GitError::from_libgit2(-1).message, url, token.has_value()));
  }
  return ok_unit;
}

}  // namespace

GitStatus fetch_from_remotes(const std::filesystem::path& repo_path, const std::optional<std::string>& remote,
                             bool prune, const std::optional<NetworkToken>& token) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());

  std::vector<std::string> names;
  if (remote) {
    names.push_back(*remote);
  } else {
    StrArray listed;
    if (auto st = check(git_remote_list(listed.get(), repo->get())); !st) return st;
    for (auto& name : listed.strings()) {
      if (is_valid_utf8(name)) names.push_back(std::move(name));
    }
    if (names.empty()) return fail(GitError::generic("No remotes configured"));
  }

  std::vector<std::string> fetched;
  std::vector<std::string> failures;
  for (const auto& name : names) {
    auto outcome = fetch_one(repo->get(), name, prune, token);
    if (outcome) {
      log::info("tolv_studio::git", "Fetched from {}", name);
      fetched.push_back(name);
    } else {
      log::warn("tolv_studio::git", "Fetch from {} failed: {}", name, outcome.error());
      failures.push_back(name + ": " + outcome.error());
    }
  }
  if (failures.empty()) return ok_unit;
  std::string summary = "Fetch failed for " + std::to_string(failures.size()) + " remote(s): " + join_text(failures, "; ") + ".";
  if (!fetched.empty()) summary += " Successfully fetched: " + join_text(fetched, ", ") + ".";
  return fail(GitError::generic(std::move(summary)));
}

}  // namespace tolv::git
