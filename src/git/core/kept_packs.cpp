#include "git/core/kept_packs.h"

#include <cstring>
#include <system_error>
#include <utility>

#include "git/core/repository_open.h"

namespace tolv::git {
namespace {

std::optional<KeptPacks> open_packs(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return std::nullopt;
  KeptPacks kept{repo_path, pack_folder_of(repo->get()), {}, {}};
  // The time before the packs are read: a change while they are read opens them again next time.
  const auto time = pack_folder_changed_time(kept.pack_folder);
  if (!time || git_repository_odb(out(kept.objects), repo->get()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  kept.packs_changed = *time;
  // Looking for an id no object has reads every pack's index (libgit2 looks up no zero id).
  git_oid none;
  std::memset(none.id, 0xff, sizeof none.id);
  git_odb_exists(kept.objects.get(), &none);
  git_error_clear();
  return kept;
}

}  // namespace

std::filesystem::path pack_folder_of(git_repository* repo) {
  return std::filesystem::path(git_repository_commondir(repo)) / "objects" / "pack";
}

std::optional<std::filesystem::file_time_type> pack_folder_changed_time(const std::filesystem::path& pack_folder) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(pack_folder, error);
  if (error) return std::nullopt;
  return time;
}

void keep_packs_open(KeptPacksSlot& slot, const std::filesystem::path& repo_path) {
  auto kept = slot.lock();
  const bool current = *kept && (*kept)->repo_path == repo_path &&
                       pack_folder_changed_time((*kept)->pack_folder) == (*kept)->packs_changed;
  if (current) return;
  // The old packs go first: libgit2 shares packs by name, so a pack rewritten under its name is
  // opened from the new file once no handle holds the old one.
  kept->reset();
  *kept = open_packs(repo_path);
}

void drop_kept_packs(KeptPacksSlot& slot) {
  // Taken out under the lock, closed after it.
  std::optional<KeptPacks> dropped = std::exchange(*slot.lock(), std::nullopt);
}

}  // namespace tolv::git
