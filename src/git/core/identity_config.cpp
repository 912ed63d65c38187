/*
 * Puts a name and an e-mail into a temporary git configuration file and builds the options that
 * make git include it. The object returned by create() owns the file's path and removes the file
 * when destroyed, so it has to outlive the git process given its git_options().
 */
#include "git/core/identity_config.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "git/core/git_command.h"
#include "util/fd_write.h"
#include "util/os_error.h"
#include "util/os_path.h"

namespace tolv::git {

bool identity_needs_file(std::string_view name, std::string_view email) {
  // The sum counts: 40,000 and 30,000 bytes make 70,000, over 65,536, and need the file; exactly
  // 65,536 does not.
  return name.size() + email.size() > kIdentityArgumentBytes;
}

std::string quoted_config_value(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      case '\b': quoted += "\\b"; break;
      default: quoted += c;
    }
  }
  return quoted + "\"";
}

GitResult<IdentityConfigFile> IdentityConfigFile::create(std::string_view section, std::string_view name,
                                                         std::string_view email) {
  // A value is read up to a NUL: refused as the same identity on the command line is.
  if (holds_nul(name) || holds_nul(email)) return fail(nul_argument_refusal());
  std::string pattern = (std::filesystem::temp_directory_path() / "tolv-identity-XXXXXX").string();
  // mkstemp replaces the X's inside `pattern`, which from here on is the real path.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail(GitError::generic("Could not create a file for the author: " + os_error_text(errno)));
  // Owning the path before the write means a failed write also removes the file on return.
  IdentityConfigFile file{std::filesystem::path(pattern)};
  const std::string text = "[" + std::string(section) + "]\n\tname = " + quoted_config_value(name) +
                           "\n\temail = " + quoted_config_value(email) + "\n";
  auto written = write_all(fd, text);
  ::close(fd);
  if (!written) {
    return fail(GitError::generic("Could not write the file for the author: " + os_error_text(written.error())));
  }
  return file;
}

IdentityConfigFile::~IdentityConfigFile() {
  // A moved-from object has an empty path and leaves the file to its new owner.
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::vector<std::string> IdentityConfigFile::git_options() const {
  return {"-c", "include.path=" + path_.string(), "-c", "maintenance.auto=false"};
}

}  // namespace tolv::git
