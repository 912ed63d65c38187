/*
 * Stores commit texts end to end in one block, with a hash table over their ids, and lets a
 * repository answer commit reads from that store. The order is add for each text, then finish
 * once, then find: a text added after finish would have no slot and stay unfound.
 * read_missing_commit_texts fills a store from the object database, while read_commits_from_texts
 * puts a finished one in front of that database as a backend whose callbacks all go through find.
 */
#include "git/history/commit_texts.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <git2/sys/odb_backend.h>

#include "git/core/libgit2_setting_hold.h"

namespace tolv::git {
namespace {

constexpr std::uint32_t kNoEntry = UINT32_MAX;

// An object database backend that answers the kept commits and passes on everything else. libgit2
// frees it through `free` along with the object database it was added to.
struct TextsBackend {
  git_odb_backend parent;  // first: libgit2 hands back a pointer to it
  KeptCommitTexts texts;
};

TextsBackend& backend_of(git_odb_backend* backend) { return *reinterpret_cast<TextsBackend*>(backend); }

// GIT_ENOTFOUND sends libgit2 on to the next backend, where another error would end the lookup.
// The text is copied into a buffer from libgit2's own allocator because libgit2 takes that buffer
// over and frees it.
int read_text(void** data, std::size_t* length, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
  const auto text = backend_of(backend).texts->find(*id);
  if (!text) return GIT_ENOTFOUND;
  void* copy = git_odb_backend_data_alloc(backend, text->size());
  if (copy == nullptr) return -1;
  std::memcpy(copy, text->data(), text->size());
  *data = copy;
  *length = text->size();
  *type = GIT_OBJECT_COMMIT;
  return 0;
}

int read_header(std::size_t* length, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
  const auto text = backend_of(backend).texts->find(*id);
  if (!text) return GIT_ENOTFOUND;
  *length = text->size();
  *type = GIT_OBJECT_COMMIT;
  return 0;
}

int exists(git_odb_backend* backend, const git_oid* id) {
  return backend_of(backend).texts->find(*id) ? 1 : 0;
}

// Destroying the backend also drops its share of the texts, which live on if another holder
// remains.
void free_backend(git_odb_backend* backend) {
  std::unique_ptr<TextsBackend> owned(&backend_of(backend));
}

// Checked before the packs (2) and loose objects (1).
constexpr int kTextsPriority = 100;

}  // namespace

CommitTexts::CommitTexts(std::size_t byte_budget) : memory_(byte_budget) {}

bool CommitTexts::add(const git_oid& id, std::string_view text) {
  // Compared with the space left, not as a sum that could overflow; used_ never passes the block's
  // size. With 100 bytes and 90 used, a text of 10 fits and one of 11 is refused. The second test
  // keeps the length within Entry's 32 bits.
  if (text.size() > memory_.size() - used_ || text.size() > UINT32_MAX) return false;
  std::memcpy(memory_.data() + used_, text.data(), text.size());
  entries_.push_back({id, static_cast<std::uint32_t>(text.size()), used_});
  used_ += text.size();
  return true;
}

std::size_t CommitTexts::slot_of(const git_oid& id) const {
  std::uint64_t hash = 0;
  // An object id is already a hash, so its first eight bytes serve as one. The mask works as a
  // modulo because the slot count is a power of two.
  std::memcpy(&hash, id.id, sizeof(hash));
  return static_cast<std::size_t>(hash) & mask_;
}

void CommitTexts::finish() {
  // At least two slots per entry, so a probe always meets a free slot and ends. 600 entries need
  // 1200, which doubles 1024 to 2048.
  std::size_t slots = 1024;
  while (slots < entries_.size() * 2) slots *= 2;
  slots_.assign(slots, kNoEntry);
  mask_ = slots - 1;
  for (std::uint32_t entry = 0; entry < entries_.size(); ++entry) {
    std::size_t at = slot_of(entries_[entry].id);
    // A walk begun again without the commit-graph file reads some commits twice: the first stays.
    while (slots_[at] != kNoEntry && !git_oid_equal(&entries_[slots_[at]].id, &entries_[entry].id)) at = (at + 1) & mask_;
    if (slots_[at] == kNoEntry) slots_[at] = entry;
  }
}

std::optional<std::string_view> CommitTexts::find(const git_oid& id) const {
  // Without finish there are no slots, and the probe below would index an empty vector.
  if (slots_.empty()) return std::nullopt;
  for (std::size_t at = slot_of(id); slots_[at] != kNoEntry; at = (at + 1) & mask_) {
    const Entry& entry = entries_[slots_[at]];
    // The view points into memory_, so it is valid only while this object lives.
    if (git_oid_equal(&entry.id, &id)) return std::string_view(memory_.data() + entry.offset, entry.length);
  }
  return std::nullopt;
}

GitStatus read_commits_from_texts(git_repository* repo, KeptCommitTexts texts) {
  Odb odb;
  if (auto st = check(git_repository_odb(out(odb), repo)); !st) return st;
  auto backend = std::make_unique<TextsBackend>();
  // Has to come before the callbacks are assigned, since it resets the whole struct.
  if (auto st = check(git_odb_init_backend(&backend->parent, GIT_ODB_BACKEND_VERSION)); !st) return st;
  backend->texts = std::move(texts);
  backend->parent.read = read_text;
  backend->parent.read_header = read_header;
  backend->parent.exists = exists;
  backend->parent.free = free_backend;
  if (auto st = check(git_odb_add_backend(odb.get(), &backend->parent, kTextsPriority)); !st) return st;
  // Ownership passes only once the backend was added; on an earlier return the unique_ptr still
  // deletes it.
  backend.release();  // the object database frees it
  return ok_unit;
}

KeptCommitTexts read_missing_commit_texts(git_repository* repo, std::span<const git_oid> ids,
                                          const CommitTexts* kept, std::size_t byte_budget) {
  // Points into `ids`, which must stay unchanged during the call.
  std::vector<const git_oid*> missing;
  for (const git_oid& id : ids) {
    if (kept == nullptr || !kept->find(id)) missing.push_back(&id);
  }
  Odb odb;
  if (missing.empty() || git_repository_odb(out(odb), repo) < 0) {
    git_error_clear();
    return nullptr;
  }
  auto texts = std::make_shared<CommitTexts>(byte_budget);
  {
    // Each object is read once, here: none kept in the cache.
    const Libgit2SettingHold uncached(Libgit2Setting::object_cache_off);
    for (const git_oid* id : missing) {
      OdbObject object;
      if (git_odb_read(out(object), odb.get(), id) < 0) {
        git_error_clear();
        continue;
      }
      // Other types must stay out, because the backend reports every text it holds as a commit.
      if (git_odb_object_type(object.get()) != GIT_OBJECT_COMMIT) continue;
      const std::string_view text(static_cast<const char*>(git_odb_object_data(object.get())),
                                  git_odb_object_size(object.get()));
      // The first text that does not fit ends the pass, even if a later, smaller one would; those
      // already added are kept.
      if (!texts->add(*id, text)) break;
    }
  }
  if (texts->size() == 0) return nullptr;
  texts->finish();
  return texts;
}

}  // namespace tolv::git
