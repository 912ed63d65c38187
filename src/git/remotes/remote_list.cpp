/*
 * Reads the names of the configured remotes once, looks each one up for its URLs, and turns an
 * entry into JSON. URLs go through redact_url_credentials before they are stored, so the JSON is
 * built from the masked text.
 */
#include "git/remotes/remote_list.h"

#include "git/core/libgit2.h"
#include "git/core/remote_url.h"
#include "git/core/repository_open.h"
#include "util/utf8_check.h"

namespace tolv::git {

Json to_json_value(const RemoteInfo& remote) {
  Json json = Json::object();
  json["name"] = remote.name;
  json["url"] = remote.url;
  // The key is written even without a push URL, as null, so readers can tell it from an empty
  // text.
  json["push_url"] = remote.push_url ? Json(*remote.push_url) : Json(nullptr);
  return json;
}

GitResult<std::vector<RemoteInfo>> collect_remotes(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  StrArray names;
  if (auto st = check(git_remote_list(names.get(), repo->get())); !st) return fail(st.error());

  std::vector<RemoteInfo> remotes;
  for (const auto& name : names.strings()) {
    if (!is_valid_utf8(name)) continue;
    Remote remote;
    // Each lookup reads the configuration again: a remote removed or renamed since the names
    // were read is no longer there to list.
    const int found = git_remote_lookup(out(remote), repo->get(), name.c_str());
    if (found == GIT_ENOTFOUND) {
      // Skipping the remote is no failure, so the error text libgit2 left must not surface in a
      // later message.
      git_error_clear();
      continue;
    }
    // Any other lookup failure ends the whole listing; no partial list is returned.
    if (auto st = check(found); !st) return fail(st.error());
    RemoteInfo info{name, {}, std::nullopt};
    if (const char* url = git_remote_url(remote.get()); url != nullptr && is_valid_utf8(url)) {
      info.url = redact_url_credentials(url);
    }
    if (const char* push = git_remote_pushurl(remote.get()); push != nullptr && is_valid_utf8(push)) {
      info.push_url = redact_url_credentials(push);
    }
    remotes.push_back(std::move(info));
  }
  return remotes;
}

}  // namespace tolv::git
