#include "git/history/tag_list.h"

#include <string_view>

#include "git/core/libgit2.h"
#include "git/core/object_text.h"
#include "git/core/path_text.h"
#include "git/core/repository_open.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

constexpr std::string_view kTagsPrefix = "refs/tags/";

struct TagCollection {
  git_repository* repo;
  std::vector<TagInfo> tags;
};

TagInfo tag_record(git_repository* repo, std::string_view ref_name, const git_oid& id) {
  std::string_view short_name = ref_name;
  if (short_name.starts_with(kTagsPrefix)) short_name.remove_prefix(kTagsPrefix.size());
  TagInfo info;
  info.name_is_utf8 = is_valid_utf8(short_name);
  info.name = info.name_is_utf8 ? std::string(short_name) : escape_path_bytes(short_name);
  info.oid = oid_to_hex(id);
  Tag tag;
  if (git_tag_lookup(out(tag), repo, &id) == 0) {
    const char* message = git_tag_message(tag.get());
    if (message != nullptr) info.message = object_text(message);
    if (const git_signature* tagger = git_tag_tagger(tag.get()); tagger != nullptr) {
      info.tagger = object_text(tagger->name) + " <" + object_text(tagger->email) + ">";
    }
    info.is_annotated = true;
  }
  return info;
}

int on_tag(const char* name, git_oid* id, void* payload) {
  auto* collection = static_cast<TagCollection*>(payload);
  collection->tags.push_back(tag_record(collection->repo, name, *id));
  return 0;
}

}  // namespace

Json to_json_value(const TagInfo& tag) {
  return Json{{"name", tag.name},
              {"name_is_utf8", tag.name_is_utf8},
              {"oid", tag.oid},
              {"message", tag.message ? Json(*tag.message) : Json(nullptr)},
              {"tagger", tag.tagger ? Json(*tag.tagger) : Json(nullptr)},
              {"is_annotated", tag.is_annotated}};
}

GitResult<std::vector<TagInfo>> collect_tags(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  // A walk can stop early because a tag was created or deleted under it (a vanished file in
  // refs/tags), which a walk begun again does not meet; so it is walked again a few times. A
  // reference that breaks every walk still answers the tags gathered before it.
  constexpr int kWalks = 4;
  TagCollection collection{repo->get(), {}};
  for (int walk = 0; walk < kWalks; ++walk) {
    collection.tags.clear();
    const int rc = git_tag_foreach(repo->get(), on_tag, &collection);
    git_error_clear();
    if (rc == 0) break;
  }
  return std::move(collection.tags);
}

}  // namespace tolv::git
