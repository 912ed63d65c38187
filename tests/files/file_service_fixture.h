/*
 * Builds a project folder one level below its own temporary folder and points a FileService at it,
 * so the parent can hold real files outside the root, while put and read go straight to the disk
 * and check the service independently.
 */
#pragma once
// A file service whose root is a fresh temporary project folder.
#include <filesystem>
#include <fstream>
#include <string>

#include "files/file_service.h"
#include "support/temp_dir.h"

namespace tolv::testing {

class ProjectFolder {
 public:
  ProjectFolder() : root_(temp_.path() / "project") {
    std::filesystem::create_directories(root_);
    // The canonical call fails on a missing path, so the folder has to be created first.
    service_.set_root(std::filesystem::canonical(root_));
  }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& outside() const { return temp_.path(); }
  const FileService& service() const { return service_; }
  FileService& service() { return service_; }

  // Writes `content` to `relative` under the root, creating folders.
  std::filesystem::path put(const std::string& relative, const std::string& content) const {
    auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // Must stay declared before root_, whose initializer uses its path.
  TempDir temp_;
  std::filesystem::path root_;
  FileService service_;
};

}  // namespace tolv::testing
