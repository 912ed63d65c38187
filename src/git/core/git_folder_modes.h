#pragma once
// The modes git gives what a write makes in the repository's Git folders, for as long as it is
// held: the Git directory and the common one registered with the repository's
// `core.sharedRepository` (`platform/creation_modes.h`), so that the objects, packs, references,
// reflogs, index, state files and folders this process makes there, and its configuration
// writes, come out as git's would under that setting and the umask. Blocking.
#include <filesystem>
#include <memory>

#include "platform/creation_modes.h"

namespace tolv::git {

class GitFolderModes {
 public:
  // Reads the setting of the repository at `worktree`; holds nothing where it cannot be opened
  // (the command then fails on its own). A setting git refuses counts as the umask alone.
  explicit GitFolderModes(const std::filesystem::path& worktree);

 private:
  std::unique_ptr<platform::CreationModes> held_;
};

}  // namespace tolv::git
