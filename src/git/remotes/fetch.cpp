/*
 * Fetches in two phases, so that slow network work is finished before any reference is written.
 * The reference values are read first, then download_one runs for the chosen remotes and leaves
 * its open handles in a list of Downloaded. Once the write turn is granted, a TipWriteGuard is
 * installed from the values read at the start and update_tips goes through that list. A remote
 * that fails in either phase is noted and the loop goes on; the noted failures are joined into one
 * error at the end.
 */
#include "git/remotes/fetch.h"

#include <vector>

#include "git/core/credentials.h"
#include "git/core/libgit2.h"
#include "git/remotes/local_remote_paths.h"
#include "git/remotes/network_failure.h"
#include "git/remotes/tracking_tips.h"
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

// A remote whose objects have arrived, kept connected to its advertisement for the update of
// its tips.
struct Downloaded {
  std::string name;
  std::string url;
  Remote remote;
  // update_tips hands these callbacks to libgit2 after download_one has returned, so they must
  // live as long as the handle. Held by pointer, the object keeps its address when a Downloaded is
  // moved into the list.
  std::unique_ptr<RemoteCallbacks> callbacks;
};

// Whether a fetch from `name` prunes: asked for, else `remote.<name>.prune`, else `fetch.prune`.
bool prunes(git_repository* repo, const std::string& name, bool asked) {
  if (asked) return true;
  Config config;
  // Pruning deletes references, so a configuration that cannot be read counts as a no.
  if (git_repository_config_snapshot(out(config), repo) < 0) return false;
  int value = 0;
  // The remote's own setting wins in both directions: with remote.origin.prune false and
  // fetch.prune true, origin is not pruned. The general key is read only when this one gives no
  // boolean.
  if (git_config_get_bool(&value, config.get(), ("remote." + name + ".prune").c_str()) == 0) return value != 0;
  if (git_config_get_bool(&value, config.get(), "fetch.prune") == 0) return value != 0;
  return false;
}

// One remote's transfer; the error is the failure message shown for it.
Result<Downloaded> download_one(git_repository* repo, const std::string& name,
                                const std::optional<NetworkToken>& token) {
  Downloaded fetched{name, {}, {}, {}};
  if (git_remote_lookup(out(fetched.remote), repo, name.c_str()) < 0) return fail(GitError::from_libgit2(-1).message);
  // Read before resolve_local_remote_paths changes the handle, so that failure messages mask the
  // URL as configured and not the absolute path.
  fetched.url = fetch_url(fetched.remote.get());

  fetched.callbacks = remote_callbacks(repo, token);

  git_fetch_options options;
  git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION);
  options.callbacks = fetched.callbacks->raw();
  const git_remote_callbacks* callbacks = &fetched.callbacks->raw();
  if (auto local = resolve_local_remote_paths(repo, fetched.remote.get()); !local) return fail(local.error().message);
  // Connecting and downloading are separate calls because git_remote_fetch would also update the
  // references at once, ahead of the write turn.
  int rc = git_remote_connect(fetched.remote.get(), GIT_DIRECTION_FETCH, callbacks, &options.proxy_opts,
                              &options.custom_headers);
  if (rc == 0) rc = git_remote_download(fetched.remote.get(), nullptr, &options);
  // Taken before the disconnect, since libgit2 keeps only its latest error and a further call
  // could replace it.
  const GitError error = GitError::from_libgit2(rc);
  git_remote_disconnect(fetched.remote.get());
  if (rc < 0) return fail(network_failure_message(error.message, fetched.url, token.has_value()));
  return fetched;
}

// Writes what one transfer brought: the remote-tracking references and FETCH_HEAD, then the
// pruning of references the remote no longer has. The caller's `TipWriteGuard` keeps every
// reference changed during the transfer as it is now.
Result<Unit> update_tips(git_repository* repo, Downloaded& fetched, bool prune,
                         const std::optional<NetworkToken>& token) {
  const git_remote_callbacks* callbacks = &fetched.callbacks->raw();
  const std::string reflog = "fetch " + fetched.name;
  // The 1 asks for FETCH_HEAD to be written. The unspecified tag mode leaves the choice of tags to
  // the remote's own configuration.
  int rc = git_remote_update_tips(fetched.remote.get(), callbacks, 1, GIT_REMOTE_DOWNLOAD_TAGS_UNSPECIFIED,
                                  reflog.c_str());
  // Pruning runs only after the tips were updated without error. If the prune itself fails, the
  // remote is reported as failed although its new tips are already in place.
  if (rc == 0 && prunes(repo, fetched.name, prune)) rc = git_remote_prune(fetched.remote.get(), callbacks);
  if (rc < 0) return fail(network_failure_message(GitError::from_libgit2(rc).message, fetched.url, token.has_value()));
  return ok_unit;
}

}  // namespace

GitStatus fetch_from_remotes(const std::filesystem::path& repo_path, const std::optional<std::string>& remote,
                             bool prune, const std::optional<NetworkToken>& token, const WriteTurn& write_turn,
                             const TipWriteGuard::BeforeWrite& before_tip_write) {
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
    // Also reached when remotes exist but none has a UTF-8 name.
    if (names.empty()) return fail(GitError::generic("No remotes configured"));
  }

  // The values every write of the fetch starts from.
  ReferenceValues began = read_reference_values(repo->get());
  std::vector<std::string> failures;
  auto failed = [&](const std::string& name, const std::string& message) {
    log::warn("tolv_studio::git", "Fetch from {} failed: {}", name, message);
    failures.push_back(name + ": " + message);
  };
  std::vector<Downloaded> downloads;
  for (const auto& name : names) {
    auto downloaded = download_one(repo->get(), name, token);
    if (downloaded) {
      downloads.push_back(std::move(downloaded.value()));
    } else {
      failed(name, downloaded.error());
    }
  }

  std::vector<std::string> fetched;
  // When no transfer succeeded there is nothing to write, so the turn is not asked for.
  if (!downloads.empty()) {
    if (auto turn = write_turn(); !turn) return turn;
  }
  // Installed after the transfers but given the values from before them, which is how a change
  // made in between is noticed.
  auto guard = TipWriteGuard::install(repo->get(), std::move(began), before_tip_write);
  if (!guard) return fail(guard.error());
  for (auto& download : downloads) {
    if (auto written = update_tips(repo->get(), download, prune, token); !written) {
      failed(download.name, written.error());
      continue;
    }
    log::info("tolv_studio::git", "Fetched from {}", download.name);
    fetched.push_back(download.name);
  }
  if (failures.empty()) return ok_unit;
  // With origin fetched and fork failing, the text reads "Fetch failed for 1 remote(s): fork:
  // <message>. Successfully fetched: origin." One failure is enough to make the whole call an
  // error.
  std::string summary = "Fetch failed for " + std::to_string(failures.size()) + " remote(s): " + join_text(failures, "; ") + ".";
  if (!fetched.empty()) summary += " Successfully fetched: " + join_text(fetched, ", ") + ".";
  return fail(GitError::generic(std::move(summary)));
}

}  // namespace tolv::git
