/*
 * Runs a chain of refusals on the target and only then touches the disk, so a refused request
 * leaves no new folders behind. Missing parents are created next, and the content is handed over
 * in one atomic replacement.
 */
#include "files/file_write.h"

#include <system_error>

#include "files/project_paths.h"
#include "platform/atomic_file.h"
#include "util/os_error.h"
#include "util/regular_file.h"

namespace tolv {

namespace fs = std::filesystem;

Status<> write_project_file(const FileService& service, const std::string& requested_path, const std::string& content) {
  auto root = service.current_root();
  if (!root) return fail(kNoProjectLoaded);
  fs::path target = join_to_root(*root, requested_path);
  if (!is_write_target_allowed(service, target)) return fail(kPathForbidden);

  std::error_code error;
  // Does not follow a final link, so the link itself is seen and refused below.
  fs::file_status status = fs::symlink_status(target, error);
  if (fs::is_symlink(status)) {
    return fail("Refusing to overwrite a symbolic link; open and edit its target file directly");
  }
  if (const char* kind = special_entry_kind(status.type())) {
    return fail("Refusing to overwrite '" + requested_path + "': it is " + kind + ", not a regular file");
  }
  // A missing target is the normal case of a new file.
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail("Failed to inspect file before writing: " + os_error_text(error));
  }

  if (target.has_parent_path()) {
    // Also overwrites the not-found code `error` may still hold.
    fs::create_directories(target.parent_path(), error);
    if (error) return fail("Failed to create directory: " + os_error_text(error));
  }
  if (auto written = platform::replace_file_atomically(target, content); !written) {
    return fail("Failed to write file: " + os_error_text(written.error()));
  }
  return ok_unit;
}

}  // namespace tolv
