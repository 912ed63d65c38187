#pragma once
// Bitbucket Cloud's replies as read: repositories and the user, link and branch records they
// nest (shared with pull requests). Every nested record is optional.
#include <optional>
#include <string>

#include "json/json.h"

namespace tolv::hosting {

struct BitbucketHref {
  std::string href;  // required
};

struct BitbucketUserLinks {
  std::optional<BitbucketHref> avatar;
};

struct BitbucketHtmlLink {
  std::optional<BitbucketHref> html;
};

struct BitbucketBranch {
  std::string name;
};

struct BitbucketUser {
  std::string uuid;
  std::string username;
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  std::optional<BitbucketUserLinks> links;
};

struct BitbucketRepo {
  std::string uuid;
  std::string name;
  std::string full_name;
  std::optional<std::string> description;
  std::optional<BitbucketHtmlLink> links;
  std::optional<BitbucketBranch> mainbranch;
  std::optional<std::string> language;
  bool is_private = true;
  std::optional<std::string> created_on;
  std::optional<std::string> updated_on;
  std::optional<BitbucketUser> owner;
  bool parent = false;  // present and not null
};

// Readers of an object or null (none); they throw ReadFailure when the value breaks the rules.
std::optional<BitbucketHref> read_bitbucket_href(const Json& value);
std::optional<BitbucketUserLinks> read_bitbucket_user_links(const Json& value);
std::optional<BitbucketHtmlLink> read_bitbucket_html_link(const Json& value);
std::optional<BitbucketBranch> read_bitbucket_branch(const Json& value);
std::optional<BitbucketUser> read_bitbucket_user(const Json& value);
BitbucketRepo read_bitbucket_repo(const Json& value);

}  // namespace tolv::hosting
