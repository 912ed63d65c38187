/*
 * Snapshots the flagged entries of an index and the files behind them before a write, then brings
 * the index and working tree that the write left back in line with that snapshot.
 * `KeptEntryBits::take` must run before `prepare_skip_worktree_files`: the latter creates files
 * that were absent, and `restore` removes them again because the snapshot says they were absent.
 * `take` and `restore` both parse raw index bytes and compare them in single forward passes, which
 * depends on both sides being in path order. `restore` reports nothing to its caller; what it
 * cannot put back it leaves as the write had it.
 */
#include "git/core/kept_entry_bits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "git/core/index_file_entries.h"
#include "git/core/index_file_write.h"
#include "git/core/index_write_lock.h"
#include "git/core/libgit2.h"
#include "git/core/missing_folders.h"
#include "git/core/worktree_blob_write.h"
#include "logging/log.h"
#include "platform/leftover_temporaries.h"
#include "platform/unique_fd.h"
#include "util/fd_write.h"
#include "util/text_file.h"

namespace tolv::git {

namespace fs = std::filesystem;

namespace {

// Looks at the path itself, without following a link. `Other` is the default kind, so a folder, a
// special file, a failed read or an unclear error ends up there, and `put_back` then leaves the
// path alone.
KeptEntryBits::FileState state_of(const fs::path& file) {
  using Kind = KeptEntryBits::FileState::Kind;
  KeptEntryBits::FileState state;
  struct stat found {};
  if (::lstat(file.c_str(), &found) != 0) {
    // ENOTDIR means a parent of the path is not a folder, so nothing can stand there. Another
    // error, such as a refused permission, does not prove absence and must not lead to a removal
    // later.
    state.kind = errno == ENOENT || errno == ENOTDIR ? Kind::Absent : Kind::Other;
    return state;
  }
  if (S_ISREG(found.st_mode)) {
    auto bytes = read_file_bytes(file);
    // A failed read stays `Other`. Reporting it as an empty `File` would make `put_back` replace
    // the user's content with nothing.
    if (!bytes) return state;
    state.kind = Kind::File;
    state.bytes = std::move(*bytes);
    state.executable = (found.st_mode & S_IXUSR) != 0;
  } else if (S_ISLNK(found.st_mode)) {
    std::error_code error;
    const fs::path target = fs::read_symlink(file, error);
    if (error) return state;
    state.kind = Kind::Link;
    state.bytes = target.string();
  }
  return state;
}

// `bytes` and `executable` keep their defaults for `Absent` and `Other`, so two states of either
// kind compare equal.
bool same_state(const KeptEntryBits::FileState& a, const KeptEntryBits::FileState& b) {
  return a.kind == b.kind && a.bytes == b.bytes && a.executable == b.executable;
}

// Removes what the write put at `file` and the folders it leaves empty, up to the working tree.
void remove_written(const fs::path& workdir, const fs::path& file) {
  // Fails on a missing path or a folder, and then the parent folders are not touched either.
  if (::unlink(file.c_str()) != 0) return;
  // The length test ends the climb where the paths differ in spelling. With a working tree "/w/"
  // and a file "/w/a/f", the folders tried are "/w/a" and then "/w": that is not equal to "/w/",
  // but it is shorter, so the loop stops there.
  for (fs::path folder = file.parent_path(); folder != workdir && folder.string().size() > workdir.string().size();
       folder = folder.parent_path()) {
    // rmdir refuses a folder that still holds something, which ends the climb at the first folder
    // still in use.
    if (::rmdir(folder.c_str()) != 0) break;
  }
}

// Puts `state` back at `file`; a folder or special file the write left there is left alone.
void put_back(const fs::path& workdir, const fs::path& file, const KeptEntryBits::FileState& state) {
  using Kind = KeptEntryBits::FileState::Kind;
  const auto now = state_of(file);
  // Equal states return here, so a file the write did not change is not rewritten and keeps its
  // times. A snapshot of kind `Other` has no content to put back.
  if (same_state(now, state) || now.kind == Kind::Other || state.kind == Kind::Other) return;
  if (state.kind == Kind::Absent) {
    remove_written(workdir, file);
    return;
  }
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  // Has to go first: both the exclusive create and the symlink creation below fail on an existing
  // path. It also lets a file take the place of a link, or the reverse.
  if (now.kind != Kind::Absent) ::unlink(file.c_str());
  if (state.kind == Kind::Link) {
    fs::create_symlink(state.bytes, file, error);
    return;
  }
  // The umask trims these modes, so the file gets the permissions a newly created one would have.
  // A failure to make the parent folders shows up here as a failed open.
  platform::UniqueFd written(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    state.executable ? 0777 : 0666));
  if (!written.valid() || !write_all(written.get(), state.bytes).ok()) {
    log::warn("tolv_studio::git", "Could not put back the skip-worktree file {}", file.string());
  }
}

// Whether `state` holds what the entry records: a file up to date, as git would find it.
bool holds_entry(const KeptEntryBits::FileState& state, const KeptEntryBits::Kept& entry) {
  using Kind = KeptEntryBits::FileState::Kind;
  const bool link = entry.mode == GIT_FILEMODE_LINK;
  if (state.kind != (link ? Kind::Link : Kind::File)) return false;
  if (!link && state.executable != (entry.mode == GIT_FILEMODE_BLOB_EXECUTABLE)) return false;
  // Computes the blob id without storing an object. For a link the bytes are its target, which is
  // what git stores as a link's blob.
  git_oid id{};
  if (git_odb_hash(&id, state.bytes.data(), state.bytes.size(), GIT_OBJECT_BLOB) < 0) {
    git_error_clear();
    return false;
  }
  return git_oid_equal(&id, &entry.id) != 0;
}


// Lets `in_path_order` take plain paths as well as structs with a `path` member.
std::string_view path_of(const std::string& path) { return path; }
template <typename Entry>
std::string_view path_of(const Entry& entry) {
  return entry.path;
}

// Whether `entries` come in the index's order, by path: an index file holds them so.
template <typename Entries>
bool in_path_order(const Entries& entries) {
  // Equal neighbours are accepted, since the conflict stages of one path share it. Paths compare
  // as unsigned bytes, as git sorts them: "a-b" comes before "a/b", because "-" is 0x2d and "/" is
  // 0x2f.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (path_of(entries[i]) < path_of(entries[i - 1])) return false;
  }
  return true;
}

}  // namespace

bool index_may_hold_entry_bits(std::string_view bytes) {
  bool found = false;
  const bool whole = walk_index_file_entries(bytes, [&](const IndexFileEntry& entry) {
    // Assume-unchanged sits in the basic flags and skip-worktree in the extended ones, so both
    // words are tested. The walk stops at the first hit, and the answer is then true whatever
    // `whole` says.
    found = (entry.flags & GIT_INDEX_ENTRY_VALID) != 0 || (entry.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
    return !found;
  });
  return found || !whole;
}

// The value of `name` as a boolean in `config`; none when unset or not a boolean.
static std::optional<bool> sparse_setting(git_config* config, const char* name) {
  int value = 0;
  // The error is cleared so that a later, unrelated failure does not report this one's message.
  if (config == nullptr || git_config_get_bool(&value, config, name) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return value != 0;
}

bool is_sparse_checkout(git_repository* repo) {
  // `git sparse-checkout` sets it in the working tree's own "config.worktree", which libgit2 1.5
  // does not read.
  Config worktree;
  const fs::path worktree_config = fs::path(git_repository_path(repo)) / "config.worktree";
  if (git_config_open_ondisk(out(worktree), worktree_config.c_str()) < 0) git_error_clear();
  // A value set here wins even when it is false; only an unset or unreadable one falls through to
  // the repository's configuration.
  if (auto set = sparse_setting(worktree.get(), "core.sparsecheckout")) return *set;
  Config config;
  if (git_repository_config_snapshot(out(config), repo) < 0) git_error_clear();
  return sparse_setting(config.get(), "core.sparsecheckout").value_or(false);
}

bool is_skip_worktree(git_index* index, const char* path) {
  // A path that has only conflict stages has no entry at stage 0, so the answer for it is false.
  const git_index_entry* entry = git_index_get_bypath(index, path, 0);
  return entry != nullptr && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

bool is_skip_worktree_change(git_index* index, const git_status_entry& entry) {
  constexpr unsigned kWorktreeSide = GIT_STATUS_WT_DELETED | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_TYPECHANGE;
  // Any bit outside the working-tree side rules the entry out. A status of INDEX_MODIFIED with
  // WT_DELETED keeps its index bit after the mask, so it stays visible as the staged change it is.
  if (index == nullptr || (entry.status & ~kWorktreeSide) != 0 || entry.index_to_workdir == nullptr) return false;
  return is_skip_worktree(index, entry.index_to_workdir->old_file.path);
}

// Works in two passes: the first goes through every changed path and may refuse, the second writes
// files. A refusal over an edited file therefore comes before anything is created.
GitStatus prepare_skip_worktree_files(git_repository* repo, const git_tree* target,
                                      const std::function<bool(const std::string&)>& written_apart) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr || target == nullptr) return ok_unit;
  Index index;
  if (auto opened = check(git_repository_index(out(index), repo)); !opened) return opened;
  bool any = false;
  const std::size_t count = git_index_entrycount(index.get());
  // Without a skip-worktree entry there is nothing to ready, and the tree diff below is spared.
  for (std::size_t i = 0; i < count && !any; ++i) {
    any = (git_index_get_byindex(index.get(), i)->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
  }
  if (!any) return ok_unit;
  Diff diff;
  if (auto made = check(git_diff_tree_to_index(out(diff), repo, const_cast<git_tree*>(target), index.get(), nullptr));
      !made) {
    return made;
  }
  const bool sparse = is_sparse_checkout(repo);
  MissingFolders missing{fs::path(workdir)};
  std::vector<std::string> absent;
  const std::size_t deltas = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < deltas; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    const char* path = delta->new_file.path;
    const git_index_entry* entry = git_index_get_bypath(index.get(), path, 0);
    // A path that only the target has finds no stage-0 entry here and is passed over.
    if (entry == nullptr || (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) == 0) continue;
    const auto state = missing.absent(path) ? KeptEntryBits::FileState{KeptEntryBits::FileState::Kind::Absent, {}, false}
                                            : state_of(fs::path(workdir) / path);
    if (state.kind == KeptEntryBits::FileState::Kind::Absent) {
      // From the target to the index: an entry the target lacks is one the write removes, which
      // libgit2's safe checkout does without its file.
      if (delta->status != GIT_DELTA_ADDED && !(written_apart && written_apart(path))) absent.emplace_back(path);
      continue;
    }
    KeptEntryBits::Kept recorded;
    recorded.id = entry->id;
    recorded.mode = entry->mode;
    // Reached only when something stands at the path. Outside a sparse checkout a folder or an
    // unreadable file is refused too, since `holds_entry` accepts just a file or link matching the
    // entry; in a sparse checkout the file is let through, and `restore` puts it back.
    if (!sparse && !holds_entry(state, recorded)) {
      return fail(GitError::generic(
          "Entry '" + std::string(path) +
          "' not uptodate. Cannot merge: it is marked skip-worktree and its file holds changes the write would "
          "replace. Save them elsewhere, or run git update-index --no-skip-worktree on it, first"));
    }
  }
  if (absent.empty() || !working_index_of_git_dir(git_repository_path(repo))) return ok_unit;
  // Each written from its entry's blob by itself: a checkout limited to these paths would match
  // every entry of the index against every one of them.
  std::unordered_set<std::string> swept;
  for (const auto& path : absent) {
    // Not null: each path in `absent` was found in this index by the loop above.
    const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
    // Only regular files are written; links and submodules stay absent.
    if (entry->mode != GIT_FILEMODE_BLOB && entry->mode != GIT_FILEMODE_BLOB_EXECUTABLE) continue;
    const fs::path folder = (fs::path(workdir) / path).parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(GitError::generic("Failed to write '" + path + "': " + error.message()));
    // Sweeps each folder once, before the first file goes into it: for "a/x", "a/y" and "b/z" that
    // is one sweep of "a" and one of "b".
    if (swept.insert(folder.string()).second) platform::remove_leftover_temporaries(folder);
    if (auto written = write_blob_to_worktree(repo, path, entry->id, entry->mode); !written) return fail(written.error());
  }
  return ok_unit;
}

std::optional<KeptEntryBits> KeptEntryBits::take(const fs::path& workdir, const fs::path& git_dir,
                                                 std::string_view index_bytes, bool sparse) {
  if (!sparse && !index_may_hold_entry_bits(index_bytes)) return std::nullopt;
  KeptEntryBits kept;
  kept.workdir_ = workdir;
  kept.sparse_ = sparse;
  if (sparse) kept.cone_ = read_sparse_cone(git_dir);
  MissingFolders missing(workdir);
  const bool whole = walk_index_file_entries(index_bytes, [&](const IndexFileEntry& entry) {
    // Conflicted paths go into neither list. One that the write resolves therefore counts as a new
    // path in the last loop of `restore`.
    if (entry.stage() != 0) return true;
    if (sparse) kept.sparse_paths_.emplace_back(entry.path);
    const bool skip = (entry.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
    const bool assume = (entry.flags & GIT_INDEX_ENTRY_VALID) != 0;
    if (!skip && !assume) return true;
    Kept& one = kept.entries_.emplace_back();
    one.path = entry.path;
    one.id = entry.id;
    one.mode = entry.mode;
    one.skip_worktree = skip;
    one.assume_unchanged = assume;
    // Only skip-worktree files are read. An entry that is just assume-unchanged keeps the default
    // `Other`, and `restore` passes over it when it handles files.
    if (skip) {
      one.file = missing.absent(entry.path) ? FileState{FileState::Kind::Absent, {}, false}
                                            : state_of(workdir / one.path);
    }
    return true;
  });
  // An index libgit2 cannot read either: the write fails as it reads it.
  if (!whole || !in_path_order(kept.sparse_paths_) || !in_path_order(kept.entries_)) return std::nullopt;
  // A sparse checkout needs the snapshot even with no flagged entry, because `restore` uses the
  // recorded paths to tell which ones the write added.
  if (kept.entries_.empty() && !sparse) return std::nullopt;
  return kept;
}

namespace {

// An entry of the index the write left, as `restore` looks at it.
struct EntryAfter {
  std::string path;
  git_oid id{};
  std::uint32_t mode = 0;
  std::uint16_t flags = 0;
  std::uint16_t flags_extended = 0;
};

// The stage-0 entry at `path` among `entries` (in path order, every stage) from `from` on, and
// whether one at stage 1 stands there; `from` moves past the entries before `path`.
struct FoundAfter {
  // Points into the caller's vector, so it holds only while that vector is not resized.
  EntryAfter* entry = nullptr;
  bool stage_one = false;
};
// Callers must ask for paths in ascending order with the same `from`, which makes a whole pass
// linear. `from` stops at the first entry of `path`, not after it. With entries a, b at stage 1, b
// at stage 2, c: asking for b leaves `from` at 1 and returns no entry but `stage_one` set; asking
// for c then moves it to 3.
FoundAfter find_from(std::vector<EntryAfter>& entries, std::size_t& from, std::string_view path) {
  while (from < entries.size() && std::string_view(entries[from].path) < path) ++from;
  FoundAfter found;
  for (std::size_t at = from; at < entries.size() && entries[at].path == path; ++at) {
    // The stage is in bits 12 and 13, and the mask drops the flag bits above. For flags 0xA005 the
    // shift gives 10, and 10 & 3 is stage 2.
    const int stage = (entries[at].flags >> 12) & 3;
    if (stage == 0) found.entry = &entries[at];
    if (stage == 1) found.stage_one = true;
  }
  return found;
}

// Gives the entries of the index file the bits found for them.
void write_entry_bits(const fs::path& index_file,
                      const std::vector<std::pair<const KeptEntryBits::Kept*, const EntryAfter*>>& changed) {
  Index index;
  if (git_index_open(out(index), index_file.c_str()) < 0) {
    log::warn("tolv_studio::git", "Could not keep the index's skip-worktree bits: {}", git_error_last()->message);
    git_error_clear();
    return;
  }
  for (const auto& [old, bits] : changed) {
    // Edited in place rather than added again, so the entry's id, size and times stay as the write
    // left them.
    auto* entry = const_cast<git_index_entry*>(git_index_get_bypath(index.get(), old->path.c_str(), 0));
    if (entry == nullptr) continue;
    entry->flags_extended = bits->flags_extended;
    entry->flags = bits->flags;
  }
  if (auto written = write_index_file(index.get()); !written) {
    log::warn("tolv_studio::git", "Could not keep the index's skip-worktree bits: {}", written.error().text());
  }
}

}  // namespace

// The order matters: bits first, then files, then the patterns. The file step decides by the
// skip-worktree bits in `after`, which the first step has just corrected, and `reapply` must see
// the finished index.
void KeptEntryBits::restore(const fs::path& index_file, bool index_replaced, const std::function<void()>& reapply) const {
  auto bytes = read_whole_file(index_file);
  if (!bytes) return;
  std::vector<EntryAfter> after;
  bool conflicts = false;
  const bool whole = walk_index_file_entries(*bytes, [&](const IndexFileEntry& entry) {
    after.push_back({std::string(entry.path), entry.id, entry.mode, entry.flags, entry.flags_extended});
    conflicts = conflicts || entry.stage() != 0;
    return true;
  });
  if (!whole || !in_path_order(after)) return;
  // An index file that nothing replaced still has its bits, so only the files need attention.
  if (index_replaced) {
    // The bits as git keeps them, given to the entries read here and, where any changes, to the
    // index file through libgit2.
    std::vector<std::pair<const Kept*, const EntryAfter*>> changed;
    std::size_t from = 0;
    for (const auto& old : entries_) {
      EntryAfter* entry = find_from(after, from, old.path).entry;
      if (entry == nullptr) continue;
      const bool same = entry->mode == old.mode && git_oid_equal(&entry->id, &old.id) != 0;
      // The bit is added, never cleared: an entry that gained it during the write keeps it.
      const std::uint16_t extended = old.skip_worktree ? (entry->flags_extended | GIT_INDEX_ENTRY_SKIP_WORKTREE)
                                                       : entry->flags_extended;
      const std::uint16_t flags = same && old.assume_unchanged ? (entry->flags | GIT_INDEX_ENTRY_VALID)
                                                               : (entry->flags & ~GIT_INDEX_ENTRY_VALID);
      // Entries already right are left out, so the index file is not rewritten when nothing
      // differs.
      if (extended == entry->flags_extended && flags == entry->flags) continue;
      // Updates `after` as well as the list for the index file, because the file step below reads
      // the bits from here.
      entry->flags_extended = extended;
      entry->flags = flags;
      changed.emplace_back(&old, entry);
    }
    if (!changed.empty()) write_entry_bits(index_file, changed);
  }
  MissingFolders missing(workdir_);
  // Starts again from the front, since the pass over the bits had its own position.
  std::size_t from = 0;
  for (const auto& old : entries_) {
    if (!old.skip_worktree) continue;
    const FoundAfter found = find_from(after, from, old.path);
    // Something stood at the path and did not match the entry, so it counts as the user's own
    // content.
    const bool edited = !holds_entry(old.file, old) && old.file.kind != FileState::Kind::Absent;
    bool keep = false;
    if (found.entry != nullptr && (found.entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0) {
      const bool same = found.entry->mode == old.mode && git_oid_equal(&found.entry->id, &old.id) != 0;
      // Outside a sparse checkout, a changed entry whose file matched the old one gives false on
      // all three, and the write's new file stays. In a sparse checkout the old state returns, so
      // a file created for the checkout is removed again.
      keep = same || sparse_ || edited;
    } else if (found.entry == nullptr && !found.stage_one) {
      // The path has neither stage 0 nor stage 1 any more. An unedited file goes with its entry,
      // while an edit is put back.
      keep = edited;
    }
    // An absent file below a folder the write did not make stays absent with no look at it.
    if (keep && !(old.file.kind == FileState::Kind::Absent && missing.absent(old.path))) {
      put_back(workdir_, workdir_ / old.path, old.file);
    }
  }
  // Without a replaced index no path can have been added.
  if (!sparse_ || !index_replaced || conflicts || !reapply) return;
  // Git's reapplication changes only what does not stand as the patterns have it.
  const auto as_patterns_have_it = [&](const EntryAfter& entry) {
    // Patterns that are not a cone cannot be judged here, so the first added path is enough to run
    // git.
    if (!cone_) return false;
    const bool skip = (entry.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
    if (cone_->holds(entry.path)) return !skip;
    return skip && missing.absent(entry.path);
  };
  std::size_t held = 0;
  for (const auto& entry : after) {
    while (held < sparse_paths_.size() && sparse_paths_[held] < entry.path) ++held;
    // Both lists are in path order, so one position is enough. With a and c held before and a, b,
    // c now, b finds `held` at c, does not match and counts as added; c then matches.
    const bool held_before = held < sparse_paths_.size() && sparse_paths_[held] == entry.path;
    if (!held_before && !as_patterns_have_it(entry)) {
      // One run covers the whole index, so the first entry out of place ends the search.
      reapply();
      return;
    }
  }
}

}  // namespace tolv::git
