#pragma once
// What a folder listing says an entry is, links not followed. Uses the type the listing itself
// delivered where it did, so no other call is made for it.
#include <filesystem>
#include <system_error>

namespace tolv {

enum class EntryKind { Symlink, Directory, Other };

inline EntryKind entry_kind(const std::filesystem::directory_entry& entry, std::error_code& error) {
  if (entry.is_symlink(error)) return EntryKind::Symlink;
  if (error) return EntryKind::Other;
  // Not a link, so this is the entry's own type.
  if (entry.is_directory(error)) return EntryKind::Directory;
  return EntryKind::Other;
}

}  // namespace tolv
