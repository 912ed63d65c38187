/*
 * Publishes one tag or all local tags, or deletes a tag on the remote, in a single libgit2 push.
 * The remote and its URL are settled first, then the callbacks that collect refusals and run the
 * pre-push hook, then the refspec is expanded to concrete tags. Unless deleting, tags the remote
 * holds with another id are dropped before the upload. Refusals from that check and from the
 * remote share one list, read only after the transfer, so an error can be returned although other
 * tags were pushed.
 */
#include "git/remotes/tag_push.h"

#include "git/core/credentials.h"
#include "git/core/libgit2.h"
#include "git/remotes/local_remote_paths.h"
#include "git/remotes/network_failure.h"
#include "git/remotes/pre_push_hook.h"
#include "git/remotes/push_plan.h"
#include "git/remotes/push_refspecs.h"
#include "git/remotes/push_transfer.h"
#include "git/remotes/remote_tag_check.h"
#include "git/core/repository_open.h"
#include "util/os_path.h"

namespace tolv::git {

bool is_valid_tag_name(const std::string& name) {
  // Must come first: c_str() would end the name at the NUL and only the part before it would be
  // validated.
  if (holds_nul(name)) return false;
  ensure_libgit2();
  int valid = 0;
  const std::string ref = "refs/tags/" + name;
  return git_reference_name_is_valid(&valid, ref.c_str()) == 0 && valid != 0;
}

GitStatus push_tag_refspecs(const std::filesystem::path& repo_path, const TagPush& request, const WriteTurn& write_turn) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  // A missing local tag is reported before any network traffic. A deletion skips this, as the tag
  // need not exist locally.
  if (request.tag_name && !request.delete_remote) {
    Reference tag;
    const std::string ref = "refs/tags/" + *request.tag_name;
    if (auto st = check(git_reference_lookup(out(tag), repo->get(), ref.c_str())); !st) return st;
  }

  std::string remote_name;
  if (request.remote_name) {
    remote_name = *request.remote_name;
  } else {
    Config config;
    if (auto st = check(git_repository_config_snapshot(out(config), repo->get())); !st) return st;
    remote_name = choose_push_remote(repo->get(), config.get());
  }
  if (holds_nul(remote_name)) return fail(GitError::generic(kNulInPathMessage));

  Remote remote;
  if (auto st = check(git_remote_lookup(out(remote), repo->get(), remote_name.c_str())); !st) return st;
  const std::string url = push_url_of(remote.get());
  // The handle is filled by a second lookup below. `url` was read before
  // resolve_local_remote_paths works on that one, so the hook and the messages get the URL as this
  // first lookup gave it.
  remote.reset();

  auto callbacks = remote_callbacks(repo->get(), request.network_token);
  PushRejections rejections;
  // Both callbacks capture locals by reference, which therefore have to stay in scope until the
  // upload has returned.
  callbacks->on_push_update_reference(
      [&](const char* refname, const char* status) { rejections.collect_push_rejections(refname, status); });
  callbacks->on_push_negotiation([&](const git_push_update** updates, size_t count) {
    return run_pre_push_hook(repo_path, remote_name, url, updates, count);
  });

  std::string refspec = "refs/tags/*:refs/tags/*";
  // Tag v1 gives refs/tags/v1:refs/tags/v1, or :refs/tags/v1 to delete it, since an empty source
  // side means deletion.
  if (request.tag_name) {
    refspec = request.delete_remote ? ":refs/tags/" + *request.tag_name
                                    : "refs/tags/" + *request.tag_name + ":refs/tags/" + *request.tag_name;
  }

  git_push_options options;
  git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
  options.callbacks = callbacks->raw();
  if (auto st = check(git_remote_lookup(out(remote), repo->get(), remote_name.c_str())); !st) return st;
  if (auto st = resolve_local_remote_paths(repo->get(), remote.get()); !st) return st;
  auto expanded = expand_push_refspecs(repo->get(), {refspec});
  if (!expanded) return fail(expanded.error());
  if (expanded->empty()) return ok_unit;  // no local tag to push
  auto network_failure = [&] {
    return fail(GitError::generic(
        network_failure_message(GitError::from_libgit2(-1).message, url, request.network_token.has_value())));
  };
  if (!request.delete_remote) {
    // The push below reuses this connection, so the list it checks is the one it updates.
    if (git_remote_connect(remote.get(), GIT_DIRECTION_PUSH, &callbacks->raw(), nullptr, nullptr) < 0) {
      return network_failure();
    }
    auto kept = drop_tags_the_remote_holds(repo->get(), remote.get(), *expanded, rejections);
    if (!kept) return fail(kept.error());
    *expanded = std::move(*kept);
  }
  // Every tag may have been dropped above. libgit2 takes an empty list to mean the remote's
  // configured push refspecs, so it must not be handed one.
  if (!expanded->empty()) {
    StrArrayView specs(std::move(*expanded));
    if (auto st = upload_and_update_tips(remote.get(), specs.get(), options, write_turn, url,
                                         request.network_token.has_value());
        !st) {
      return st;
    }
  }
  // The transfer can succeed as a whole while single references are refused, so its status alone
  // does not settle the result.
  if (!rejections.entries().empty()) {
    return fail(GitError::generic(std::string(request.delete_remote ? "Tag deletion" : "Tag push") +
                                  " rejected: " + rejections.joined()));
  }
  return ok_unit;
}

}  // namespace tolv::git
