#include "git/history/commit_texts.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <git2/sys/odb_backend.h>

namespace tolv::git {
namespace {

// An object database backend that answers the kept commits and passes on everything else. libgit2
// frees it through `free` along with the object database it was added to.
struct TextsBackend {
  git_odb_backend parent;  // first: libgit2 hands back a pointer to it
  KeptCommitTexts texts;
};

TextsBackend& backend_of(git_odb_backend* backend) { return *reinterpret_cast<TextsBackend*>(backend); }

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

void free_backend(git_odb_backend* backend) {
  std::unique_ptr<TextsBackend> owned(&backend_of(backend));
}

// Checked before the packs (2) and loose objects (1).
constexpr int kTextsPriority = 100;

}  // namespace

bool CommitTexts::add(const git_oid& id, OdbObject& object) {
  const std::size_t size = git_odb_object_size(object.get());
  if (used_ + size > budget_) return false;
  entries_.push_back({id, objects_.size()});
  objects_.push_back(std::move(object));
  used_ += size;
  return true;
}

void CommitTexts::finish() {
  auto before = [](const Entry& a, const Entry& b) { return git_oid_cmp(&a.id, &b.id) < 0; };
  std::sort(entries_.begin(), entries_.end(), before);
  // A walk begun again without the commit-graph file reads some commits twice.
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [](const Entry& a, const Entry& b) { return git_oid_equal(&a.id, &b.id) != 0; }),
                 entries_.end());
}

std::optional<std::string_view> CommitTexts::find(const git_oid& id) const {
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), id,
                                      [](const Entry& entry, const git_oid& key) { return git_oid_cmp(&entry.id, &key) < 0; });
  if (found == entries_.end() || !git_oid_equal(&found->id, &id)) return std::nullopt;
  git_odb_object* object = objects_[found->object].get();
  return std::string_view(static_cast<const char*>(git_odb_object_data(object)), git_odb_object_size(object));
}

GitStatus read_commits_from_texts(git_repository* repo, KeptCommitTexts texts) {
  Odb odb;
  if (auto st = check(git_repository_odb(out(odb), repo)); !st) return st;
  auto backend = std::make_unique<TextsBackend>();
  if (auto st = check(git_odb_init_backend(&backend->parent, GIT_ODB_BACKEND_VERSION)); !st) return st;
  backend->texts = std::move(texts);
  backend->parent.read = read_text;
  backend->parent.read_header = read_header;
  backend->parent.exists = exists;
  backend->parent.free = free_backend;
  if (auto st = check(git_odb_add_backend(odb.get(), &backend->parent, kTextsPriority)); !st) return st;
  backend.release();  // the object database frees it
  return ok_unit;
}

}  // namespace tolv::git
