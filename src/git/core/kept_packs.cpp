#include "git/core/kept_packs.h"

#include <cstring>
#include <system_error>
#include <utility>

#include "git/core/repository_open.h"

namespace tolv::git {
namespace {

std::optional<std::filesystem::file_time_type> changed_time(const std::filesystem::path& folder) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(folder, error);
  if (error) return std::nullopt;
  return time;
}

std::optional<KeptPacks> open_packs(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return std::nullopt;
  KeptPacks kept{repo_path, std::filesystem::path(git_repository_commondir(repo->get())) / "objects" / "pack", {}, {}};
  // The time before the packs are read: a change while they are read opens them again next time.
  const auto time = changed_time(kept.pack_folder);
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

void keep_packs_open(KeptPacksSlot& slot, const std::filesystem::path& repo_path) {
  auto kept = slot.lock();
  if (*kept && (*kept)->repo_path == repo_path && changed_time((*kept)->pack_folder) == (*kept)->packs_changed) return;
  // The old packs go first: libgit2 shares packs by name, so a pack rewritten under its name is
  // opened from the new file once no handle holds the old one.
  kept->reset();
  *kept = open_packs(repo_path);
}

void drop_kept_packs(KeptPacksSlot& slot) {
  std::optional<KeptPacks> dropped = std::exchange(*slot.lock(), std::nullopt);
}

}  // namespace tolv::git
