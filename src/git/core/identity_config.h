#pragma once
// An identity too long for the command line: the kernel takes at most 128 KiB per argument or
// environment variable, so a longer name or e-mail goes to `git` in a configuration file of its
// own, named by a short `-c include.path=`. Blocking.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/core/git_error.h"

namespace tolv::git {

// Longer than this, together, name and e-mail go through a file.
inline constexpr std::size_t kIdentityArgumentBytes = 64 * 1024;

bool identity_needs_file(std::string_view name, std::string_view email);

// A private temporary configuration file setting `<section>.name` and `<section>.email`
// ("user" for author and committer, "author" for the author alone); removed when destroyed.
class IdentityConfigFile {
 public:
  static GitResult<IdentityConfigFile> create(std::string_view section, std::string_view name, std::string_view email);
  IdentityConfigFile(IdentityConfigFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  IdentityConfigFile& operator=(IdentityConfigFile&&) = delete;
  ~IdentityConfigFile();

  // `git`'s leading options: the include, and no automatic maintenance (`git` would start it with
  // the identity in its environment, which the kernel refuses).
  std::vector<std::string> git_options() const;

 private:
  explicit IdentityConfigFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// `text` as a quoted configuration value.
std::string quoted_config_value(std::string_view text);

}  // namespace tolv::git
