#pragma once
// The files libgit2 opens on its own while a command works (ignore, attribute, module and mailmap
// files at the working tree's top, the Git directory's config, index, HEAD, packed-refs, info
// files and object alternates, the user's global config, ignore and attribute files and the
// system's config (each where libgit2's search path finds it), those that `core.attributesFile` and `core.excludesFile` name, and every config file these configs
// include): checked for their type before the command hands the repository to libgit2, which
// would wait for ever on a FIFO there. A few stat calls; no file opened but the small `.git` and
// `commondir` link files, the config files and the alternates, read by Tolv's own reader, and by
// libgit2 once all are checked, for the two settings' values.
#include <filesystem>
#include <optional>
#include <string>

namespace tolv::git {

// Why the command is refused: "'.gitignore' is a FIFO, not a regular file" for the first of those
// places that holds a FIFO, socket or device (a link followed); none when each is absent, a
// regular file or a folder (libgit2 reports a folder itself without waiting).
std::optional<std::string> special_library_read_place(const std::filesystem::path& repo_path);

// The same for the repository that opening `path` finds (the folder itself or a parent, as
// libgit2 searches), before libgit2 reads any of its files; none when no repository is found.
std::optional<std::string> special_repository_open_place(const std::filesystem::path& path);

}  // namespace tolv::git
