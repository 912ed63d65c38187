#include "git/core/object_text.h"

#include "util/lossy_utf8.h"
#include "util/text_encoding.h"
#include "util/unicode_text.h"
#include "util/utf8_check.h"

namespace tolv::git {

bool is_utf8_encoding_name(std::string_view name) {
  const std::string lowered = ascii_lowercase(name);
  return lowered == "utf-8" || lowered == "utf8";
}

std::string object_text(const char* bytes) {
  if (bytes == nullptr) return "";
  const std::string_view view(bytes);
  return is_valid_utf8(view) ? std::string(view) : lossy_utf8(view);
}

std::string commit_text(const git_commit* commit, const char* bytes) {
  if (bytes == nullptr) return "";
  const char* encoding = git_commit_message_encoding(commit);
  if (encoding != nullptr && !is_utf8_encoding_name(encoding)) {
    // An unknown name or bytes not valid in it: git shows the bytes as they are, and so do we.
    if (auto converted = convert_encoding(bytes, encoding, "UTF-8")) return lossy_utf8(*converted);
  }
  return object_text(bytes);
}

}  // namespace tolv::git
