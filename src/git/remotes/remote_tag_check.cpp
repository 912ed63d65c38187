/*
 * Filters the refspecs of a tag push against the references the connected remote lists. The list
 * is read into a map by name, then each refspec's local id is compared with the id under its
 * destination, and differing ones go to the rejections.
 */
#include "git/remotes/remote_tag_check.h"

#include <map>

namespace tolv::git {
namespace {

// The array belongs to `remote`, so names and ids are copied out of it.
GitResult<std::map<std::string, git_oid>> listed_remote_tags(git_remote* remote) {
  const git_remote_head** heads = nullptr;
  size_t count = 0;
  if (auto st = check(git_remote_ls(&heads, &count, remote)); !st) return fail(st.error());
  std::map<std::string, git_oid> tags;
  for (size_t i = 0; i < count; ++i) {
    const std::string name = heads[i]->name;
    // An annotated tag is listed twice: refs/tags/v1 with the tag object's id, and refs/tags/v1^{}
    // with the object it points at. The local reference holds the first.
    if (name.starts_with("refs/tags/") && !name.ends_with("^{}")) tags.emplace(name, heads[i]->oid);
  }
  return tags;
}

}  // namespace

GitResult<std::vector<std::string>> drop_tags_the_remote_holds(git_repository* repo, git_remote* remote,
                                                                 const std::vector<std::string>& refspecs,
                                                                 PushRejections& rejections) {
  auto remote_tags = listed_remote_tags(remote);
  if (!remote_tags) return fail(remote_tags.error());
  std::vector<std::string> kept;
  for (const auto& spec : refspecs) {
    const auto colon = spec.find(':');
    const std::string source = spec.substr(0, colon);
    const std::string destination = colon == std::string::npos ? source : spec.substr(colon + 1);
    const auto held = remote_tags->find(destination);
    // An empty source (":refs/tags/v1") is a deletion and has no local id to compare.
    if (held != remote_tags->end() && !source.empty()) {
      git_oid local;
      if (auto st = check(git_reference_name_to_id(&local, repo, source.c_str())); !st) return fail(st.error());
      if (!git_oid_equal(&local, &held->second)) {
        rejections.collect_push_rejections(destination.c_str(), "already exists");
        continue;
      }
    }
    kept.push_back(spec);
  }
  return kept;
}

}  // namespace tolv::git
