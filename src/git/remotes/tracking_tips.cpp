/*
 * Puts a compare-and-swap in front of a repository's reference writes while a fetch runs.
 * read_reference_values records the ids of direct references; install takes such a record and
 * swaps in a backend that forwards to libgit2's file store, but writes or deletes a direct
 * reference only while it still has its recorded value. A reference that moved is left alone and
 * success is reported, so the fetch goes on with the others. The guard's destructor installs a
 * plain file store again, which frees the guarded one, so the repository has to outlive the guard.
 */
#include "git/remotes/tracking_tips.h"

#include <memory>

#include <git2/sys/refdb_backend.h>
#include <git2/sys/repository.h>

#include "git/core/libgit2.h"
#include "logging/log.h"

namespace tolv::git {
namespace {

using RefDb = Handle<git_refdb, git_refdb_free>;

// The repository's own file store behind the fetch's rule. `base` comes first: libgit2 hands the
// store back as a pointer to it. The file store lives in a reference database of its own
// (`files_db`), which its iterators reach it through.
struct GuardedStore {
  git_refdb_backend base{};
  RefDb files_db;
  git_refdb_backend* files = nullptr;  // owned by `files_db`
  // Ids the direct references are expected to have, by full name. Successful guarded writes and
  // deletes update it, so it follows the fetch's own changes.
  ReferenceValues began;
  // Optional; called with the reference name just before a guarded write or delete.
  TipWriteGuard::BeforeWrite before_write;
};

// An iterator of the file store, handed out as the guarded store's: libgit2 points the outer one at
// the repository's database, the inner one keeps pointing at the file store's.
struct ForwardingIterator {
  git_reference_iterator base{};
  git_reference_iterator* inner = nullptr;
};

int forwarding_iterator(git_reference_iterator** out, GuardedStore& store, const char* glob) {
  git_reference_iterator* inner = nullptr;
  if (int rc = store.files->iterator(&inner, store.files, glob); rc < 0) return rc;
  // libgit2 fills this field when it asks a backend for an iterator itself. The file store is
  // called directly here, so it is set by hand, and without taking a count: `store` must outlive
  // the iterator.
  inner->db = store.files_db.get();
  auto outer = std::make_unique<ForwardingIterator>();
  outer->inner = inner;
  outer->base.next = [](git_reference** ref, git_reference_iterator* iter) {
    git_reference_iterator* in = reinterpret_cast<ForwardingIterator*>(iter)->inner;
    return in->next(ref, in);
  };
  outer->base.next_name = [](const char** name, git_reference_iterator* iter) {
    git_reference_iterator* in = reinterpret_cast<ForwardingIterator*>(iter)->inner;
    return in->next_name(name, in);
  };
  // The inner iterator is freed through its own callback, since the file store allocated it;
  // `owned` then deletes the wrapper.
  outer->base.free = [](git_reference_iterator* iter) {
    std::unique_ptr<ForwardingIterator> owned(reinterpret_cast<ForwardingIterator*>(iter));
    owned->inner->free(owned->inner);
  };
  *out = &outer.release()->base;
  return 0;
}

GuardedStore& store_of(git_refdb_backend* backend) { return *reinterpret_cast<GuardedStore*>(backend); }
git_refdb_backend* files_of(git_refdb_backend* backend) { return store_of(backend).files; }

// A write the compare-and-swap refused: the reference moved, appeared or went away meanwhile.
bool moved_meanwhile(int rc) { return rc == GIT_EMODIFIED || rc == GIT_EEXISTS || rc == GIT_ENOTFOUND; }

// Returning 0 makes the refused change look done to libgit2, which would otherwise stop the fetch
// at this reference. The error text is cleared for the same reason.
int keep(const char* name) {
  log::info("tolv_studio::git", "Kept {} as it was changed during the fetch", name);
  git_error_clear();
  return 0;
}

// The caller's `old` is not used for direct references; the recorded id takes its place. If
// `began` holds A for a branch and another process has moved it to B, the write expects A, is
// refused, and B stays.
int guarded_write(git_refdb_backend* backend, const git_reference* ref, int force, const git_signature* who,
                  const char* message, const git_oid* old, const char* old_target) {
  GuardedStore& store = store_of(backend);
  // `began` holds direct references only, so a symbolic one has no recorded value and goes through
  // with the caller's own expectations.
  if (git_reference_type(ref) != GIT_REFERENCE_DIRECT) {
    return store.files->write(store.files, ref, force, who, message, old, old_target);
  }
  const std::string name = git_reference_name(ref);
  const auto found = store.began.find(name);
  git_oid expected{};  // zero: the reference must not exist
  if (found != store.began.end()) expected = found->second;
  // Runs after the expected id is fixed, so a change made to the reference during this call is
  // still caught by the write below.
  if (store.before_write) store.before_write(name);
  const int rc = store.files->write(store.files, ref, force, who, message, &expected, nullptr);
  if (moved_meanwhile(rc)) return keep(name.c_str());
  // A second write to the same name in this fetch must expect the id just written, not the one
  // from the start.
  if (rc == 0) store.began[name] = *git_reference_target(ref);
  return rc;
}

int guarded_delete(git_refdb_backend* backend, const char* name, const git_oid* old_id, const char* old_target) {
  GuardedStore& store = store_of(backend);
  const auto found = store.began.find(name);
  // An unrecorded name is either symbolic, which the caller shows by passing `old_target`, or a
  // direct reference that appeared after the record was taken.
  if (found == store.began.end()) {
    if (old_target != nullptr) return store.files->del(store.files, name, old_id, old_target);
    return keep(name);  // created meanwhile
  }
  // Copied by value because the record's entry is erased below.
  const git_oid expected = found->second;
  if (store.before_write) store.before_write(name);
  const int rc = store.files->del(store.files, name, &expected, nullptr);
  if (moved_meanwhile(rc)) return keep(name);
  // A later write of this name then expects the reference to be absent.
  if (rc == 0) store.began.erase(std::string(name));
  return rc;
}

// libgit2 passes the guarded backend to these callbacks, and the file store needs its own pointer
// instead, so each forwarded call swaps it in. Only write and del consult `began`.
void fill_forwarding(git_refdb_backend& base) {
  base.exists = [](int* exists, git_refdb_backend* b, const char* name) {
    return files_of(b)->exists(exists, files_of(b), name);
  };
  base.lookup = [](git_reference** out, git_refdb_backend* b, const char* name) {
    return files_of(b)->lookup(out, files_of(b), name);
  };
  base.iterator = [](git_reference_iterator** iter, git_refdb_backend* b, const char* glob) {
    return forwarding_iterator(iter, store_of(b), glob);
  };
  base.write = guarded_write;
  base.rename = [](git_reference** out, git_refdb_backend* b, const char* old_name, const char* new_name, int force,
                   const git_signature* who, const char* message) {
    return files_of(b)->rename(out, files_of(b), old_name, new_name, force, who, message);
  };
  base.del = guarded_delete;
  base.compress = [](git_refdb_backend* b) { return files_of(b)->compress(files_of(b)); };
  base.has_log = [](git_refdb_backend* b, const char* name) { return files_of(b)->has_log(files_of(b), name); };
  base.ensure_log = [](git_refdb_backend* b, const char* name) { return files_of(b)->ensure_log(files_of(b), name); };
  // Deleting the guarded store drops `files_db`, which owns the file store, so that must not be
  // freed separately.
  base.free = [](git_refdb_backend* b) { std::unique_ptr<GuardedStore> owned(&store_of(b)); };
  base.reflog_read = [](git_reflog** out, git_refdb_backend* b, const char* name) {
    return files_of(b)->reflog_read(out, files_of(b), name);
  };
  base.reflog_write = [](git_refdb_backend* b, git_reflog* reflog) {
    return files_of(b)->reflog_write(files_of(b), reflog);
  };
  base.reflog_rename = [](git_refdb_backend* b, const char* old_name, const char* new_name) {
    return files_of(b)->reflog_rename(files_of(b), old_name, new_name);
  };
  base.reflog_delete = [](git_refdb_backend* b, const char* name) {
    return files_of(b)->reflog_delete(files_of(b), name);
  };
  base.lock = [](void** payload, git_refdb_backend* b, const char* name) {
    return files_of(b)->lock(payload, files_of(b), name);
  };
  base.unlock = [](git_refdb_backend* b, void* payload, int success, int update_reflog, const git_reference* ref,
                   const git_signature* who, const char* message) {
    return files_of(b)->unlock(files_of(b), payload, success, update_reflog, ref, who, message);
  };
}

// Hands `backend` to the repository's reference store, which frees the one it had.
GitStatus set_store(git_repository* repo, git_refdb_backend* backend) {
  // This handle is a counted reference to the repository's own database, so the new backend stays
  // in place once it is released. On failure `backend` still belongs to the caller.
  RefDb refdb;
  if (auto st = check(git_repository_refdb(out(refdb), repo)); !st) return st;
  return check(git_refdb_set_backend(refdb.get(), backend));
}

}  // namespace

ReferenceValues read_reference_values(git_repository* repo) {
  ReferenceValues values;
  ReferenceIterator refs;
  // With an empty record the guard expects no direct reference to exist, so those that do are kept
  // rather than overwritten.
  if (git_reference_iterator_new(out(refs), repo) < 0) return values;
  Reference ref;
  while (git_reference_next(out(ref), refs.get()) == 0) {
    // Symbolic references are left out: they hold a name, not an id to compare.
    if (git_reference_type(ref.get()) == GIT_REFERENCE_DIRECT) {
      values.emplace(git_reference_name(ref.get()), *git_reference_target(ref.get()));
    }
  }
  return values;
}

GitResult<TipWriteGuard> TipWriteGuard::install(git_repository* repo, ReferenceValues began,
                                                BeforeWrite before_write) {
  auto store = std::make_unique<GuardedStore>();
  // Resets the whole struct to its defaults, so it has to run before fill_forwarding sets the
  // callbacks.
  if (auto st = check(git_refdb_init_backend(&store->base, GIT_REFDB_BACKEND_VERSION)); !st) return fail(st.error());
  if (auto st = check(git_refdb_new(out(store->files_db), repo)); !st) return fail(st.error());
  git_refdb_backend* files = nullptr;
  if (auto st = check(git_refdb_backend_fs(&files, repo)); !st) return fail(st.error());
  // Until this succeeds nothing owns `files`, hence the free by hand; afterwards `files_db` frees
  // it.
  if (auto st = check(git_refdb_set_backend(store->files_db.get(), files)); !st) {
    files->free(files);
    return fail(st.error());
  }
  store->files = files;
  store->began = std::move(began);
  store->before_write = std::move(before_write);
  fill_forwarding(store->base);
  // The repository is touched only in this last step. A failure up to here leaves its store as it
  // was, and the unique_ptr cleans up.
  if (auto st = set_store(repo, &store->base); !st) return fail(st.error());
  store.release();  // owned by the repository's reference store now
  return TipWriteGuard(repo);
}

TipWriteGuard::~TipWriteGuard() {
  if (repo_ == nullptr) return;
  git_refdb_backend* files = nullptr;
  // A new file store is made because the one in use belongs to the guarded store, which set_store
  // causes to be freed. If this fails, the guarded store stays installed and keeps applying its
  // rule.
  if (git_refdb_backend_fs(&files, repo_) < 0) {
    log::warn("tolv_studio::git", "Could not put the plain reference store back after a fetch");
    return;
  }
  if (!set_store(repo_, files)) files->free(files);
}

}  // namespace tolv::git
