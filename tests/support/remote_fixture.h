#pragma once
// A bare "origin" repository with one commit on main, a clone "work" of it, and more clones on
// request; every clone has its own test identity so Git can commit in it.
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace tolv::testing {

class RemoteFixture {
 public:
  RemoteFixture();
  const std::filesystem::path& dir() const { return temp_.path(); }
  const std::filesystem::path& origin() const { return origin_; }
  const std::filesystem::path& work() const { return work_; }
  std::string origin_url() const { return "file://" + origin_.string(); }

  // A bare repository next to origin, and a clone of origin under `name`.
  std::filesystem::path make_bare(const std::string& name);
  std::filesystem::path make_clone(const std::string& name);

  // Writes, stages and commits one file in `repo`; answers the new HEAD.
  static std::string commit(const std::filesystem::path& repo, const std::string& file, const std::string& content,
                            const std::string& message);

 private:
  TempDir temp_;
  std::filesystem::path origin_;
  std::filesystem::path work_;
};

}  // namespace tolv::testing
