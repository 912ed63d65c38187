#pragma once
// Status row text of a repository path: the path itself when it is UTF-8, else a readable
// escaped form of its bytes.
#include <optional>
#include <string>
#include <string_view>

namespace tolv::git {

// "<non-UTF-8 path: f\xe9>" for bytes that are not UTF-8 (printable ASCII kept, \ ' " escaped,
// \t \n \r, every other byte as \xNN); valid UTF-8 unchanged.
std::string path_text(std::string_view bytes);

bool is_utf8_path(std::string_view bytes);

// The bytes of a path that is not UTF-8, given the text `path_text` made of it; none for any
// other text.
std::optional<std::string> non_utf8_path_bytes(std::string_view text);

// Path bytes for a message: printable ASCII as is, \t \r \n \\ \' \" escaped, others as \xNN.
std::string escape_path_bytes(std::string_view bytes);

}  // namespace tolv::git
