#pragma once
// What adding a submodule writes, recorded before the add so that a failed add can be undone:
// the .gitmodules file, the submodule's section of the repository configuration, its folder in
// the working tree and its repository under the Git directory. The record is also kept on the
// disk while the add runs, so that what a killed add left is undone before the next add.
#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tolv::git {

class SubmoduleAddUndo {
 public:
  // `git_path` is the submodule's "/"-separated path, also its name; its destination in the
  // working tree has been checked not to exist.
  SubmoduleAddUndo(git_repository* repo, const std::filesystem::path& workdir, const std::string& git_path);

  // Puts back what was recorded and removes what the add created; best effort, never fails.
  void undo(const std::filesystem::path& repo_path) const;

  // Keeps the record in the Git directory while the add runs; the error text on failure.
  std::optional<std::string> save(git_repository* repo) const;
  // Removes the kept record.
  static void forget(git_repository* repo);
  // Undoes what an add that was stopped (its record is still there) left, unless it ended (the
  // submodule is in the index), then forgets the record.
  static void recover_interrupted(git_repository* repo, const std::filesystem::path& repo_path);

 private:
  SubmoduleAddUndo() = default;

  std::filesystem::path gitmodules_;
  std::optional<std::string> gitmodules_bytes_;  // none: there was no .gitmodules
  std::string config_section_;                    // "submodule.<name>"
  bool had_config_section_ = false;
  std::string git_path_;
  std::filesystem::path destination_;
  std::optional<std::filesystem::path> created_module_dir_;  // the first folder of the repository under modules/ that did not exist
};

}  // namespace tolv::git
