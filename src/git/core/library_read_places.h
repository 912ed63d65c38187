#pragma once
// The files libgit2 opens on its own while a command works (ignore, attribute, module and mailmap
// files at the working tree's top, the Git directory's config, index, HEAD, packed-refs and info
// files, the user's global config, ignore and attribute files): checked for their type before the
// command hands the repository to libgit2, which would wait for ever on a FIFO there. A few stat
// calls, no file opened but the small `.git` and `commondir` link files, read by Tolv's own reader.
#include <filesystem>
#include <optional>
#include <string>

namespace tolv::git {

// Why the command is refused: "'.gitignore' is a FIFO, not a regular file" for the first of those
// places that holds a FIFO, socket or device (a link followed); none when each is absent, a
// regular file or a folder (libgit2 reports a folder itself without waiting).
std::optional<std::string> special_library_read_place(const std::filesystem::path& repo_path);

}  // namespace tolv::git
