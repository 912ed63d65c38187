#pragma once
// What the attributes files libgit2 reads may say, judged from their text before any lookup.
#include <filesystem>
#include <string_view>

#include "git/core/libgit2.h"

namespace tolv::git {

// Whether the text of an attributes file may say what a caller looks for.
using AttributeTextTest = bool (*)(std::string_view text);

// Whether the attributes file at `path` may say it: an absent file, or a folder libgit2 passes
// over, says nothing; anything but a regular file that reads whole may say anything.
bool attributes_file_may_say(const std::filesystem::path& path, AttributeTextTest says);

// Whether a file every path of `repo` reads may say it: `info/attributes` (of the working tree's
// Git folder and of the common one), the XDG and system files of libgit2's search path, and the
// file `core.attributesFile` names, which counts whenever it is set (or the configuration cannot
// be read).
bool shared_attribute_files_may_say(git_repository* repo, AttributeTextTest says);

}  // namespace tolv::git
