#pragma once
// Whether nothing stands at paths of a working tree, many asked at once: each folder found missing
// answers for every path below it without a look at the disk (in a sparse checkout, whole folders
// outside the patterns). For one write's look; a folder made meanwhile is not seen.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/text_set.h"

namespace tolv::git {

class MissingFolders {
 public:
  explicit MissingFolders(std::filesystem::path workdir) : workdir_(std::move(workdir)) {}

  // Whether nothing stands at `path` (a path of the index), nor a folder above it is in its way:
  // false also where it cannot be looked at.
  bool absent(std::string_view path);

 private:
  std::filesystem::path workdir_;
  TextSet missing_;
};

}  // namespace tolv::git
