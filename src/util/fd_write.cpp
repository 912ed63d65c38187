/*
 * Repeats write() until the buffer is used up, dropping the accepted bytes from its front.
 */
#include "util/fd_write.h"

#include <unistd.h>

#include <cerrno>

namespace tolv {

Status<int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so EIO is reported instead of looping on.
    if (written <= 0) return fail(written < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok_unit;
}

}  // namespace tolv
