#include "git/changes/kept_index.h"

#include <git2/sys/repository.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "git/core/index_write_lock.h"

namespace tolv::git {
namespace {

// The slot's index, taken out of it, when it is `file`'s and still reads; else a fresh one.
std::shared_ptr<KeptIndex> take_index(const std::string& file, KeptIndexSlot& slot) {
  std::shared_ptr<KeptIndex> kept = std::exchange(*slot.lock(), nullptr);
  // Ours alone now: a re-read frees entries no other answer is walking.
  if (kept && kept->file == file) {
    if (git_index_read(kept->index.get(), 0) == 0) return kept;
    git_error_clear();
  }
  auto made = std::make_shared<KeptIndex>();
  made->file = file;
  if (git_index_open(out(made->index), file.c_str()) < 0) {
    git_error_clear();
    return nullptr;
  }
  return made;
}

}  // namespace

KeptIndexLease::~KeptIndexLease() {
  // Unsetting leaves the index without an owning repository and drops `repo_`'s reference.
  git_repository_set_index(repo_, nullptr);
  *slot_.lock() = std::move(kept_);
}

std::shared_ptr<KeptIndex> take_kept_index(git_repository* repo, KeptIndexSlot& slot) {
  if (git_repository_is_bare(repo)) return nullptr;
  const std::string file = repository_index_file(repo).string();
  // Without its file a kept index would keep its entries (libgit2 reads nothing then).
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return nullptr;
  return take_index(file, slot);
}

std::unique_ptr<KeptIndexLease> lend_kept_index(git_repository* repo, KeptIndexSlot& slot, std::shared_ptr<KeptIndex> kept) {
  if (!kept) return nullptr;
  if (git_repository_set_index(repo, kept->index.get()) < 0 ||
      git_index_set_caps(kept->index.get(), GIT_INDEX_CAPABILITY_FROM_OWNER) < 0) {
    git_error_clear();
    git_repository_set_index(repo, nullptr);
    *slot.lock() = std::move(kept);
    return nullptr;
  }
  return std::make_unique<KeptIndexLease>(repo, slot, std::move(kept));
}

std::unique_ptr<KeptIndexLease> use_kept_index(git_repository* repo, KeptIndexSlot* slot) {
  if (slot == nullptr) return nullptr;
  return lend_kept_index(repo, *slot, take_kept_index(repo, *slot));
}

}  // namespace tolv::git
