/*
 * Carries out a resolved push. push_to_remote settles the refspecs, registers callbacks and hands
 * over to upload_and_update_tips. During the upload the negotiation callback can still stop
 * everything through the lease check or the pre-push hook, while references the server refuses are
 * collected and reported afterwards. The upstream is recorded last, once the push has succeeded
 * and the remote-tracking references are updated.
 */
#include "git/remotes/push_transfer.h"

#include "git/core/credentials.h"
#include "git/remotes/local_remote_paths.h"
#include "git/remotes/network_failure.h"
#include "git/remotes/pre_push_hook.h"
#include "git/remotes/push_refspecs.h"
#include "git/core/remote_url.h"
#include "git/core/repository_open.h"
#include "logging/log.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

// A failed read gives an empty list, so push_to_remote falls back to the plan's refspec.
std::vector<std::string> utf8_push_refspecs(git_remote* remote) {
  StrArray specs;
  std::vector<std::string> kept;
  if (git_remote_get_push_refspecs(specs.get(), remote) < 0) return kept;
  for (auto& spec : specs.strings()) {
    if (is_valid_utf8(spec)) kept.push_back(std::move(spec));
  }
  return kept;
}

}  // namespace

// A null status means the remote accepted the reference; otherwise it holds the reason for
// refusal.
void PushRejections::collect_push_rejections(const char* refname, const char* status) {
  if (status == nullptr) return;
  entries_.push_back(std::string(refname != nullptr ? refname : "") + ": " + status);
}

std::string PushRejections::joined() const {
  std::string text;
  for (const auto& entry : entries_) {
    if (!text.empty()) text += "; ";
    text += entry;
  }
  return text;
}

// The push URL wins over the fetch URL. One that is not UTF-8 is passed over, and the result is
// empty when neither can be used.
std::string push_url_of(git_remote* remote) {
  if (const char* url = git_remote_pushurl(remote); url != nullptr && is_valid_utf8(url)) return url;
  if (const char* url = git_remote_url(remote); url != nullptr && is_valid_utf8(url)) return url;
  return {};
}

// Maps the branch names the remote uses to the commits last seen there: refs/remotes/origin/dev is
// stored under refs/heads/dev, the form in which push updates name their destination.
GitResult<LeaseExpectations> lease_expectations(git_repository* repo, const std::string& remote_name) {
  const std::string prefix = "refs/remotes/" + remote_name + "/";
  ReferenceIterator refs;
  if (auto st = check(git_reference_iterator_new(out(refs), repo)); !st) return fail(st.error());
  LeaseExpectations expectations;
  for (;;) {
    git_reference* raw = nullptr;
    int rc = git_reference_next(&raw, refs.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) continue;  // an unreadable reference is skipped
    Reference ref(raw);
    std::string_view name = git_reference_name(ref.get());
    const git_oid* target = git_reference_target(ref.get());
    // A symbolic reference such as refs/remotes/origin/HEAD has no direct target and is left out.
    if (target == nullptr || !is_valid_utf8(name) || !name.starts_with(prefix)) continue;
    expectations["refs/heads/" + std::string(name.substr(prefix.size()))] = *target;
  }
  return expectations;
}

// In a push update, src is what the remote's reference points to now, not what is being pushed. It
// must equal the expected commit, so a branch deleted on the remote since the last fetch (src
// zero) is refused as well. The first mismatch refuses the whole push, not just that reference.
GitStatus check_force_with_lease(const LeaseExpectations& expectations, const git_push_update** updates, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const git_push_update& update = *updates[i];
    const char* dst = update.dst_refname != nullptr ? update.dst_refname : "";
    if (!is_valid_utf8(dst)) return fail(GitError::generic("Force-with-lease cannot validate a non-UTF-8 remote ref"));
    auto expected = expectations.find(dst);
    if (expected != expectations.end()) {
      if (git_oid_equal(&expected->second, &update.src)) continue;
      return fail(GitError::generic(std::string("Force-with-lease rejected '") + dst +
                                    "': the remote branch changed since the last fetch. Fetch and review it before "
                                    "retrying."));
    }
    // Nothing is expected and the remote has no such reference: a new branch, with nothing to
    // overwrite.
    if (git_oid_is_zero(&update.src)) continue;
    return fail(GitError::generic(std::string("Force-with-lease rejected '") + dst +
                                  "': no fetched remote-tracking ref is available. Fetch and review the branch before "
                                  "retrying."));
  }
  return ok_unit;
}

// The upload comes first because it changes only the remote; write_turn is taken just before the
// local remote-tracking references are written, so it is not held during the transfer. If the turn
// is refused, the remote has already been updated while the local references still show the old
// state.
GitStatus upload_and_update_tips(git_remote* remote, const git_strarray* specs, const git_push_options& options,
                                 const WriteTurn& write_turn, const std::string& url, bool has_token) {
  auto network_failure = [&](int rc) {
    return fail(GitError::generic(network_failure_message(GitError::from_libgit2(rc).message, url, has_token)));
  };
  if (int rc = git_remote_upload(remote, specs, &options); rc < 0) return network_failure(rc);
  if (auto turn = write_turn(); !turn) return turn;
  // The 0 leaves FETCH_HEAD alone.
  const int rc = git_remote_update_tips(remote, &options.callbacks, 0, GIT_REMOTE_DOWNLOAD_TAGS_UNSPECIFIED, nullptr);
  if (rc < 0) return network_failure(rc);
  git_remote_disconnect(remote);
  return ok_unit;
}

GitStatus push_to_remote(PushPlan plan, const WriteTurn& write_turn) {
  auto repo = open_repository(plan.repo_path);
  if (!repo) return fail(repo.error());
  Remote remote;
  if (auto st = check(git_remote_lookup(out(remote), repo->get(), plan.remote_name.c_str())); !st) return st;

  std::optional<LeaseExpectations> lease;
  if (plan.force_with_lease) {
    // Read before connecting, so the expectations reflect the last fetch and not what the remote
    // reports during this push.
    auto expectations = lease_expectations(repo->get(), plan.remote_name);
    if (!expectations) return fail(expectations.error());
    lease = std::move(*expectations);
  }

  // Taken before resolve_local_remote_paths runs on the second handle, so the hook and the error
  // messages get the configured URL. is_https and is_ssh only feed the log line.
  const std::string url = push_url_of(remote.get());
  const bool is_https = is_https_url(url);
  const bool is_ssh = url.starts_with("ssh://") || url.find('@') != std::string::npos;
  const bool has_token = plan.network_token.has_value();
  log::info("tolv_studio::git", "Pushing to {} (URL: {}, is_https: {}, is_ssh: {}, has_token: {})", plan.remote_name,
            redact_url_credentials(url), is_https, is_ssh, has_token);

  std::vector<std::string> refspecs;
  if (plan.refspec_is_explicit) {
    refspecs.push_back(*plan.refspec);
  } else {
    // The remote's configured refspecs come before the one derived from push.default, which is
    // only a fallback here.
    refspecs = utf8_push_refspecs(remote.get());
    if (refspecs.empty() && plan.refspec) refspecs.push_back(*plan.refspec);
    if (refspecs.empty()) return fail(GitError::generic("Could not determine a push refspec; specify one explicitly"));
  }
  // A lease needs the force mark too, or a push that is not a fast-forward would be refused; the
  // negotiation callback then does the limiting. Refspecs already marked are left alone to avoid a
  // double "+".
  if (plan.force || plan.force_with_lease) {
    for (auto& spec : refspecs) {
      if (!spec.starts_with('+')) spec.insert(0, "+");
    }
  }

  auto callbacks = remote_callbacks(repo->get(), plan.network_token);
  PushRejections rejections;
  callbacks->on_push_update_reference(
      [&](const char* refname, const char* status) { rejections.collect_push_rejections(refname, status); });
  // Runs after the remote has listed its references and before objects are sent, so an error here
  // leaves the remote unchanged. The lease goes first: the hook is not run for a push it refuses.
  callbacks->on_push_negotiation([&](const git_push_update** updates, size_t count) -> GitStatus {
    if (lease && count > 0) {
      if (auto st = check_force_with_lease(*lease, updates, count); !st) return st;
    }
    return run_pre_push_hook(plan.repo_path, plan.remote_name, url, updates, count);
  });

  git_push_options options;
  git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
  // The callbacks capture locals of this function by reference, so the upload has to finish before
  // it returns.
  options.callbacks = callbacks->raw();

  remote.reset();
  if (auto st = check(git_remote_lookup(out(remote), repo->get(), plan.remote_name.c_str())); !st) return st;
  if (auto st = resolve_local_remote_paths(repo->get(), remote.get()); !st) return st;
  auto expanded = expand_push_refspecs(repo->get(), refspecs);
  if (!expanded) return fail(expanded.error());
  // libgit2 pushes the remote's configured refspecs when given none: a refspec that matched
  // nothing pushes nothing.
  if (expanded->empty()) return ok_unit;
  StrArrayView specs(std::move(*expanded));
  if (auto st = upload_and_update_tips(remote.get(), specs.get(), options, write_turn, url, has_token); !st) return st;
  // A refused reference does not make the upload itself fail, so it has to be checked here. Other
  // references of the same push may have been accepted.
  if (!rejections.entries().empty()) return fail(GitError::generic("Push rejected: " + rejections.joined()));

  if (plan.upstream_to_set) {
    const auto& upstream = *plan.upstream_to_set;
    Reference branch;
    if (auto st = check(git_branch_lookup(out(branch), repo->get(), upstream.local_branch.c_str(), GIT_BRANCH_LOCAL));
        !st) {
      return st;
    }
    // git_branch_set_upstream looks this name up as an existing branch. For a first push,
    // origin/dev exists only after the tips have been updated, so this step cannot move ahead of
    // the upload.
    const std::string target = upstream.remote + "/" + upstream.remote_branch;
    if (auto st = check(git_branch_set_upstream(branch.get(), target.c_str())); !st) return st;
  }
  return ok_unit;
}

}  // namespace tolv::git
