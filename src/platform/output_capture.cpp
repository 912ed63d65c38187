/*
 * Drains a child's pipe to its end in chunks, appending what fits under the cap to a capture
 * shared with another thread. The mutex is taken anew for each chunk and is not held during the
 * blocking read, so the other thread can look in between.
 */
#include "platform/output_capture.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "util/os_error.h"

namespace tolv::platform {
namespace {

// Marks the capture finished however the reader stops.
class FinishOnExit {
 public:
  explicit FinishOnExit(const SharedCapture& capture) : capture_(capture) {}
  ~FinishOnExit() {
    auto guard = capture_->lock();
    guard->error = std::move(error);
    guard->finished = true;
  }
  std::optional<std::string> error;

 private:
  const SharedCapture& capture_;
};

}  // namespace

void capture_pipe(const SharedCapture& capture, UniqueFd pipe) {
  FinishOnExit finish(capture);
  std::vector<char> chunk(kReadChunkBytes);
  for (;;) {
    ssize_t n = ::read(pipe.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      finish.error = os_error_text(errno);
      break;
    }
    if (n == 0) break;
    auto guard = capture->lock();
    // With 10 bytes of room and a chunk of 16384, 10 are kept and the capture counts as truncated.
    std::size_t room = kOutputCapBytes - std::min(guard->bytes.size(), kOutputCapBytes);
    std::size_t kept = std::min(room, static_cast<std::size_t>(n));
    guard->bytes.append(chunk.data(), kept);
    if (static_cast<std::size_t>(n) > room) guard->truncated = true;
  }
  pipe = UniqueFd();  // closed before the capture reads as finished
}

}  // namespace tolv::platform
