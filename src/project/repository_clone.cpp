#include "project/repository_clone.h"

#include <sys/stat.h>

#include <cerrno>

#include "files/clone_folder_name.h"
#include "git/core/bounded_transport.h"
#include "git/core/credentials.h"
#include "git/core/filter_process.h"
#include "git/core/libgit2.h"
#include "git/core/remote_url.h"
#include "util/lossy_utf8.h"
#include "util/os_error.h"
#include "util/os_path.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

std::optional<git::NetworkToken> hosting_token(AppState& state) {
  auto token = state.auth_manager->get_valid_hosting_token();
  if (!token) return std::nullopt;
  return git::NetworkToken{token->provider, token->access_token};
}

}  // namespace

Result<fs::path> reserve_clone_folder(const fs::path& destination, const std::string& name) {
  for (unsigned long n = 1;; ++n) {
    fs::path candidate = destination / (n == 1 ? name : name + "-" + std::to_string(n));
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST) return fail("Could not reserve clone destination: " + os_error_text(errno));
  }
}

git::GitStatus clone_into_folder(const std::string& url, const fs::path& target, std::optional<git::NetworkToken> token,
                                 AppHandle& app, std::shared_ptr<const std::atomic<bool>> stop) {
  if (auto valid = git::validate_remote_url(url); !valid) return fail(git::GitError::generic(valid.error()));
  git::ensure_libgit2();
  git::Config config;
  if (git_config_open_default(git::out(config)) < 0) config.reset();
  auto callbacks = git::remote_callbacks(std::move(config), std::move(token));
  auto stopped = [stop] { return stop && stop->load(); };
  callbacks->on_transfer_progress([&app, stopped](const git_indexer_progress& stats) {
    emit_event(app, "clone-progress", Json{{"received", stats.received_objects}, {"total", stats.total_objects}});
    return !stopped();
  });
  git_clone_options options = GIT_CLONE_OPTIONS_INIT;
  options.fetch_opts.callbacks = callbacks->raw();
  // A clone from a local repository first packs every object in this thread, telling only its
  // progress text meanwhile: a stop raised on this thread ends it there.
  options.fetch_opts.callbacks.sideband_progress = [](const char*, int, void*) {
    return git::TransferStopScope::raised() ? GIT_EUSER : 0;
  };
  // The checkout is told of each file before it writes any: a stop then ends it with none written.
  options.checkout_opts.notify_flags = GIT_CHECKOUT_NOTIFY_UPDATED;
  options.checkout_opts.notify_payload = &stopped;
  options.checkout_opts.notify_cb = [](git_checkout_notify_t, const char*, const git_diff_file*, const git_diff_file*,
                                       const git_diff_file*, void* payload) {
    return (*static_cast<const decltype(stopped)*>(payload))() ? GIT_EUSER : 0;
  };
  const git::FilterProcessScope filter_processes;
  git::Repository repo;
  return git::check(git_clone(git::out(repo), url.c_str(), target.c_str(), &options));
}

Result<std::string> clone_to_destination(AppState& state, AppHandle& app, const std::string& url,
                                         const std::string& destination) {
  if (auto valid = git::validate_remote_url(url); !valid) return fail(valid.error());
  if (holds_nul(destination)) return fail("Invalid clone destination: " + os_error_text(EINVAL));
  std::error_code error;
  fs::path parent = fs::canonical(destination, error);
  if (error) return fail("Invalid clone destination: " + os_error_text(error));
  auto metadata = fs::status(parent, error);
  if (error) return fail("Invalid clone destination: " + os_error_text(error));
  if (!fs::is_directory(metadata)) return fail("Clone destination must be an existing directory");

  auto target = reserve_clone_folder(parent, clone_folder_name(url));
  if (!target) return fail(target.error());
  // The clone counts among the writes quitting waits for, and stops once quitting begins: its
  // folder is then removed as when it fails, before the process ends.
  const std::shared_ptr<git::WritesInFlight> writes = state.git_state->read()->writes;
  auto writing = writes->begin(*target);
  if (!writing) {
    std::error_code ignored;
    fs::remove(*target, ignored);
    return fail(git::kQuittingMessage);
  }
  git::TransferStopScope quitting(writes->closing(), git::kQuittingMessage);
  auto cloned = clone_into_folder(url, target.value(), hosting_token(state), app, writes->closing());
  if (!cloned) {
    std::string text = writes->closing()->load() ? std::string(git::kQuittingMessage)
                                                 : git::sanitize_remote_message(cloned.error().text(), url);
    emit_event(app, "clone-progress", Json{{"error", text}});
    // The folder was made for this clone alone: a retry takes the same name.
    std::error_code removal;
    fs::remove_all(*target, removal);
    if (removal) {
      return fail("Clone failed: " + text + ". Could not remove the partial clone at " + target->string() + ": " +
                  os_error_text(removal));
    }
    return fail("Clone failed: " + text);
  }
  return lossy_utf8(target->native());
}

}  // namespace tolv
