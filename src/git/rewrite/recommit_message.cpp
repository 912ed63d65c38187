#include "git/rewrite/recommit_message.h"

#include "util/text_encoding.h"
#include "util/unicode_text.h"

namespace tolv::git {
namespace {

constexpr const char* kUtf8 = "UTF-8";

bool is_utf8_name(std::string_view name) {
  const std::string lowered = ascii_lowercase(name);
  return lowered == "utf-8" || lowered == "utf8";
}

std::string commit_encoding(git_repository* repo) {
  Config config;
  Buf value;
  if (git_repository_config(out(config), repo) < 0 ||
      git_config_get_string_buf(value.get(), config.get(), "i18n.commitEncoding") < 0) {
    git_error_clear();
    return kUtf8;
  }
  return std::string(value.view());
}

// Git's test: "UTF-8" and "utf8" in any case are one encoding; other names are compared ignoring case.
bool same_encoding(std::string_view a, std::string_view b) {
  if (is_utf8_name(a) && is_utf8_name(b)) return true;
  return ascii_lowercase(a) == ascii_lowercase(b);
}

}  // namespace

std::string recommit_message(git_repository* repo, const git_commit* commit) {
  const char* raw = git_commit_message(commit);
  std::string message = raw != nullptr ? raw : "";
  const char* header = git_commit_message_encoding(commit);
  const std::string from = header != nullptr ? header : kUtf8;
  const std::string to = commit_encoding(repo);
  if (same_encoding(from, to)) return message;
  auto converted = convert_encoding(message, from, to);
  return converted ? std::move(*converted) : message;
}

}  // namespace tolv::git
