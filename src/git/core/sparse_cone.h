#pragma once
// The folders of a cone sparse checkout, read from "info/sparse-checkout": those taken whole, and
// those whose own files alone are taken (the parents of the others); the top folder's files are
// always taken. Only where every pattern has the cone form git writes ("/*", "!/*/", "/dir/",
// "!/dir/*/"); any other line leaves the patterns to git.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/text_set.h"

namespace tolv::git {

struct SparseCone {
  TextSet whole;
  TextSet parents;

  // Whether the patterns take the file at `path` (a path of the index).
  bool holds(std::string_view path) const;
};

// None when the file is missing or a line is not of the cone form.
std::optional<SparseCone> read_sparse_cone(const std::filesystem::path& git_dir);

}  // namespace tolv::git
