#pragma once
// Text read from Git objects (messages, names, e-mail addresses), which need not be UTF-8: every
// reader of such text for the page goes through here, so that all views show the same text.
#include <string>
#include <string_view>

#include "git/core/libgit2.h"

namespace tolv::git {

// Whether an encoding name is UTF-8 as git takes it: "UTF-8" or "utf8" in any case.
bool is_utf8_encoding_name(std::string_view name);

// The bytes as text: valid UTF-8 as it is, each invalid sequence as one U+FFFD; "" for none.
std::string object_text(const char* bytes);

// Bytes of `commit` (its message, or a name or e-mail address of its signatures) as text:
// converted first from the encoding its `encoding` header names, when that is not UTF-8 and the
// bytes convert, then as `object_text`. Only for showing: what is written back keeps the bytes.
std::string commit_text(const git_commit* commit, const char* bytes);

}  // namespace tolv::git
