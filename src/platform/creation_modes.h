#pragma once
// The modes git gives what it creates in a repository's Git folders, given here to what this
// process creates there. git makes a file or folder under the umask, then widens (or, for an
// octal setting, sets) its bits by `core.sharedRepository` (git's `adjust_shared_perm`): what it
// writes through a lock file (references, the index), the objects and packs, the reflogs it
// creates or appends to, and the folders it makes. A configuration file written through its lock
// keeps the mode the file had; the state files git writes without a lock (FETCH_HEAD, MERGE_HEAD,
// MERGE_MSG, ...) keep the umask's mode, though libgit2 writes them through one.
// libgit2 knows nothing of the setting, and the umask is the process's, shared by every command:
// so while a registration holds a Git folder, this process's `open` with O_CREAT and `mkdir`
// (the stand-ins for libc's, which libgit2 reaches) give what they make there git's mode. Blocking.
//
// The registrations are one registry of this file's own, locked by its mutex for its whole use;
// only their count is read without the lock, to let every other open and mkdir pass untouched.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tolv::platform {

// `core.sharedRepository` as git reads it: 0 for the umask alone, a positive mode whose bits are
// added (0660 group, 0664 everybody), or minus the exact mode of an octal setting (-0640).
using SharedPermission = int;

// The setting's text as git reads it ("group", "true", "all", "0640", "umask", ...); an octal
// mode without read and write for the owner, which git refuses, is nullopt.
std::optional<SharedPermission> parse_shared_permission(std::string_view text);

// git's mode for an entry it made with `mode` (the umask applied) under `shared`.
mode_t shared_mode(mode_t mode, SharedPermission shared, bool folder);

class CreationModes {
 public:
  // `folders`: the repository's Git folders (canonical).
  CreationModes(std::vector<std::filesystem::path> folders, SharedPermission shared);
  ~CreationModes();
  CreationModes(const CreationModes&) = delete;
  CreationModes& operator=(const CreationModes&) = delete;

  struct Entry;

 private:
  std::unique_ptr<Entry> entry_;
};

// For the stand-ins of `open` and `mkdir`: whether any registration holds, and the mode given to
// a file just opened with O_CREAT (`file`, by the name `path` it was opened with) or a folder just
// made. Each keeps errno as it was.
bool creation_modes_registered();
void give_created_file_its_mode(int file, const char* path);
void give_created_folder_its_mode(const char* path);

}  // namespace tolv::platform
