#pragma once
// Temporaries of whole-file replacements whose writer was killed before it could rename or remove
// them. Their names (".<target>.tmp-<pid>-<16 hex digits>") carry the writing process's id.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tolv::platform {

// The temporary name for `target_name`, written by `pid`, with the random `tag`.
std::string temporary_name_for(std::string_view target_name, pid_t pid, std::uint64_t tag);

// The writer's process id when `name` is such a temporary's name.
std::optional<pid_t> temporary_writer(std::string_view name);

// Removes the temporaries directly in `folder` whose writer is gone: no process has its id, or the
// process that has it now started after the file was last written. Only regular files owned by
// this user are touched; a temporary of a running writer, this process's included, stays. Errors
// are ignored: the sweep is tidying, never a reason for a write to fail.
void remove_leftover_temporaries(const std::filesystem::path& folder);

}  // namespace tolv::platform
