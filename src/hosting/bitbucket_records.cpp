/*
 * Turns Bitbucket's JSON replies into the record structs. read_bitbucket_repo is the outermost
 * reader; it reaches the link, branch and user readers through nested, which hands them the
 * field's value. A ReadFailure from an inner reader is not caught here, so one broken nested
 * record fails the whole repository.
 */
#include "hosting/bitbucket_records.h"

#include "hosting/record_reading.h"

namespace tolv::hosting {
namespace {

// A nested record field: missing or null gives none.
template <class Reader>
auto nested(const Json& record, std::string_view key, Reader reader) -> decltype(reader(record)) {
  // The readers already return an optional, and the return type is taken from them, so the result
  // is not wrapped twice.
  const Json* value = record_field(record, key);
  if (!value) return std::nullopt;
  return reader(*value);
}

}  // namespace

// Null and an empty object differ: null gives none, while {} has no href and throws.
std::optional<BitbucketHref> read_bitbucket_href(const Json& value) {
  if (value.is_null()) return std::nullopt;
  const Json& record = json_object(value);
  const Json* href = record_field(record, "href");
  if (!href) throw ReadFailure("missing href");
  return BitbucketHref{json_text(*href)};
}

// A links object without an avatar gives a present record holding no avatar, so callers must test
// both levels before using the address.
std::optional<BitbucketUserLinks> read_bitbucket_user_links(const Json& value) {
  if (value.is_null()) return std::nullopt;
  const Json& record = json_object(value);
  return BitbucketUserLinks{nested(record, "avatar", read_bitbucket_href)};
}

std::optional<BitbucketHtmlLink> read_bitbucket_html_link(const Json& value) {
  if (value.is_null()) return std::nullopt;
  const Json& record = json_object(value);
  return BitbucketHtmlLink{nested(record, "html", read_bitbucket_href)};
}

std::optional<BitbucketBranch> read_bitbucket_branch(const Json& value) {
  if (value.is_null()) return std::nullopt;
  const Json& record = json_object(value);
  return BitbucketBranch{text_field(record, "name")};
}

std::optional<BitbucketUser> read_bitbucket_user(const Json& value) {
  if (value.is_null()) return std::nullopt;
  const Json& record = json_object(value);
  BitbucketUser user;
  user.uuid = text_field(record, "uuid");
  user.username = text_field(record, "username");
  user.display_name = optional_text_field(record, "display_name");
  user.email = optional_text_field(record, "email");
  user.links = nested(record, "links", read_bitbucket_user_links);
  return user;
}

// Returns a plain record, so unlike the readers above it has no way to answer none for null.
BitbucketRepo read_bitbucket_repo(const Json& value) {
  const Json& record = json_object(value);
  BitbucketRepo repo;
  repo.uuid = text_field(record, "uuid");
  repo.name = text_field(record, "name");
  repo.full_name = text_field(record, "full_name");
  repo.description = optional_text_field(record, "description");
  repo.links = nested(record, "links", read_bitbucket_html_link);
  repo.mainbranch = nested(record, "mainbranch", read_bitbucket_branch);
  repo.language = optional_text_field(record, "language");
  // The fallback is true, as in the struct, so a reply that does not say is not taken for a public
  // repository.
  repo.is_private = bool_field(record, "is_private", true);
  repo.created_on = optional_text_field(record, "created_on");
  repo.updated_on = optional_text_field(record, "updated_on");
  repo.owner = nested(record, "owner", read_bitbucket_user);
  // The parent's content is dropped; its presence marks a fork.
  repo.parent = value_present_field(record, "parent");
  return repo;
}

}  // namespace tolv::hosting
