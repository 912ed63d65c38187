#include "files/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "files/project_paths.h"
#include "platform/unique_fd.h"
#include "util/os_error.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

// Writes all of `content` to a new or emptied file; O_NOFOLLOW keeps a link made meanwhile from
// being written through. Fails with the error number.
Status<int> replace_file_content(const fs::path& target, const std::string& content) {
  platform::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(errno);
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  return ok_unit;
}

}  // namespace

Status<> write_project_file(const FileService& service, const std::string& requested_path, const std::string& content) {
  auto root = service.current_root();
  if (!root) return fail(kNoProjectLoaded);
  fs::path target = join_to_root(*root, requested_path);
  if (!is_write_target_allowed(service, target)) return fail(kPathForbidden);

  std::error_code error;
  fs::file_status status = fs::symlink_status(target, error);
  if (fs::is_symlink(status)) {
    return fail("Refusing to overwrite a symbolic link; open and edit its target file directly");
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail("Failed to inspect file before writing: " + os_error_text(error));
  }

  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), error);
    if (error) return fail("Failed to create directory: " + os_error_text(error));
  }
  if (auto written = replace_file_content(target, content); !written) {
    return fail("Failed to write file: " + os_error_text(written.error()));
  }
  return ok_unit;
}

}  // namespace tolv
