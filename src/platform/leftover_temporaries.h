#pragma once
// Temporaries of whole-file replacements whose writer was killed before it could rename or remove
// them. Their names (".<target>.tmp-<pid>-<start>-<pid namespace>-<boot>-<16 hex digits>") carry
// the writing process: its id, when it started (clock ticks after boot), its PID namespace and the
// boot it ran in, so a process can tell its own abandoned temporaries from a live writer's in a
// container, a sandbox or on another machine sharing the folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tolv::platform {

struct TemporaryWriter {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::uint64_t pid_namespace = 0;
  std::string boot;  // 8 hex digits of the boot id

  bool operator==(const TemporaryWriter&) const = default;
};

// This process as a writer; zeros where the system does not tell.
TemporaryWriter current_writer();

// Whether `writer` provably ended: it ran in this boot and PID namespace, and no process has its id
// or the one that has it started at another moment. False when that cannot be told.
bool writer_provably_ended(const TemporaryWriter& writer);

// The temporary name for `target_name`, written by `writer`, with the random `tag`.
std::string temporary_name_for(std::string_view target_name, const TemporaryWriter& writer, std::uint64_t tag);

// The writer when `name` is such a temporary's name.
std::optional<TemporaryWriter> temporary_writer(std::string_view name);

// Removes the temporaries directly in `folder` that are provably abandoned: written in this boot
// and PID namespace by a process that has ended (no process has its id, or the one that has it
// started at another moment), or, whoever wrote them, last written more than a day ago. Only
// regular files owned by this user are touched; a running writer's temporary, this process's or
// another namespace's, stays. Errors are ignored: the sweep is tidying, never a reason for a write
// to fail.
void remove_leftover_temporaries(const std::filesystem::path& folder);

}  // namespace tolv::platform
