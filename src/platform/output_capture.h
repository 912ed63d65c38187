#pragma once
// The capture of one output pipe of a child: a reader thread drains the pipe into it, the runner
// reads the outcome. Shared between the two and guarded by its mutex.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "concurrency/locked.h"

namespace tolv::platform {

inline constexpr std::size_t kOutputCapBytes = 4194304;  // 4 MiB per stream
inline constexpr std::size_t kReadChunkBytes = 16384;

struct OutputCapture {
  std::string bytes;                 // at most kOutputCapBytes
  std::optional<std::string> error;  // the read error that stopped the reader
  bool truncated = false;            // bytes past the cap were dropped
  bool finished = false;             // the reader has stopped
};

using SharedCapture = std::shared_ptr<Mutex<OutputCapture>>;

// Reads `pipe` to its end, keeping the first 4 MiB and dropping (but still reading) the rest, so
// the writer never stalls. Then marks the capture finished and closes the pipe. Thread body.
void capture_pipe(const SharedCapture& capture, UniqueFd pipe);

}  // namespace tolv::platform
