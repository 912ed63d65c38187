#include "git/core/object_text.h"

#include "util/utf8_check.h"

namespace tolv::git {

std::string utf8_or(const char* text, std::string_view fallback) {
  if (text == nullptr || !is_valid_utf8(text)) return std::string(fallback);
  return text;
}

}  // namespace tolv::git
