#pragma once
// Whole-file writes that a crash or a failure at any moment cannot leave half done: the bytes go
// to a new file in the target's folder, are flushed to disk, and the file is renamed over the
// target. Blocking.
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace tolv::platform {

// Creates `path`, which must not exist yet, writes `bytes` and flushes them to disk. A file it
// created is removed again when a later step fails. The error number on failure.
Status<int> write_new_file_durably(const std::filesystem::path& path, std::string_view bytes);

// What a replacement outlives. `PowerLoss`: the content is flushed to disk before the rename and
// the rename after it. `KilledWriter`: neither is flushed, so a killed writer leaves the old
// content or the new one whole, while a power loss may leave either or neither; for working-tree
// files, which git itself writes without flushing.
enum class Survives { PowerLoss, KilledWriter };

// Whether the temporaries killed writers left in the target's folder are removed first (`Folder`),
// or not (`Skip`: the caller, replacing many files of one folder, sweeps it once itself).
enum class Sweep { Folder, Skip };

// Replaces the whole content of `target`, creating it when missing, through a temporary file with
// a unique name in the same folder. An existing regular file keeps its permission bits, and one
// the process may not write is refused; a folder is refused with EISDIR; a link at `target` is
// replaced, never written through. On any failure the target is untouched and the temporary file
// removed. Temporaries in the folder left by killed writers are removed first, unless `sweep` says
// otherwise. The error number on failure.
Status<int> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                    Survives survives = Survives::PowerLoss, Sweep sweep = Sweep::Folder);

}  // namespace tolv::platform
