#include "git/changes/worktree_candidates.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "concurrency/parallel_indexes.h"
#include "platform/folder_reader.h"

namespace tolv::git {
namespace {

using platform::EntryStat;
using platform::EntryType;

// A folder the index holds files below: its path ("" or ending in "/") and its entries' range.
struct TrackedFolder {
  std::string path;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A name directly inside a tracked folder: a file entry, or a folder (`entry` null).
struct TrackedName {
  std::string_view name;
  const git_index_entry* entry = nullptr;
  bool seen = false;
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Every folder of the index's (sorted) paths, the root first.
std::vector<TrackedFolder> tracked_folders(const std::vector<const git_index_entry*>& entries) {
  std::vector<TrackedFolder> folders{{"", 0, entries.size()}};
  std::vector<std::size_t> open{0};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view path = entries[i]->path;
    while (open.size() > 1 && !starts_with(path, folders[open.back()].path)) {
      folders[open.back()].end = i;
      open.pop_back();
    }
    for (std::size_t slash = path.find('/', folders[open.back()].path.size()); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      folders.push_back({std::string(path.substr(0, slash + 1)), i, entries.size()});
      open.push_back(folders.size() - 1);
    }
  }
  return folders;
}

std::vector<TrackedName> names_in(const TrackedFolder& folder, const std::vector<const git_index_entry*>& entries) {
  std::vector<TrackedName> names;
  const std::size_t prefix = folder.path.size();
  for (std::size_t i = folder.begin; i < folder.end;) {
    const std::string_view rest = std::string_view(entries[i]->path).substr(prefix);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      names.push_back({rest, entries[i]});
      ++i;
      continue;
    }
    const std::string_view below = rest.substr(0, slash + 1);
    names.push_back({rest.substr(0, slash), nullptr});
    while (i < folder.end && starts_with(std::string_view(entries[i]->path).substr(prefix), below)) ++i;
  }
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return names;
}

bool needs_a_look(const git_index_entry& entry) {
  return GIT_INDEX_ENTRY_STAGE(&entry) != 0 || entry.mode == GIT_FILEMODE_COMMIT ||
         (entry.flags_extended & (GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE)) != 0;
}

// True when nothing libgit2 compares differs and the entry is older than the index file.
bool stat_matches(const git_index_entry& entry, const EntryStat& stat, std::int64_t index_mtime) {
  if (entry.mode == GIT_FILEMODE_LINK) {
    if (stat.type != EntryType::symlink) return false;
  } else if (entry.mode == GIT_FILEMODE_BLOB || entry.mode == GIT_FILEMODE_BLOB_EXECUTABLE) {
    if (stat.type != EntryType::file || stat.executable != (entry.mode == GIT_FILEMODE_BLOB_EXECUTABLE)) return false;
  } else {
    return false;
  }
  return entry.file_size == static_cast<std::uint32_t>(stat.size) &&
         entry.mtime.seconds == static_cast<std::int32_t>(stat.mtime_seconds) &&
         entry.mtime.nanoseconds == stat.mtime_nanoseconds &&
         entry.ctime.seconds == static_cast<std::int32_t>(stat.ctime_seconds) &&
         entry.ctime.nanoseconds == stat.ctime_nanoseconds && entry.dev == static_cast<std::uint32_t>(stat.device) &&
         entry.ino == static_cast<std::uint32_t>(stat.inode) &&
         entry.uid == stat.uid && entry.gid == stat.gid && entry.mtime.seconds < index_mtime;
}

// One folder as listed, kept open: its entries, and those a name of the index matches once, whose
// lstat data decide (each with its index name).
struct ListedFolder {
  std::optional<platform::FolderReader> reader;
  std::vector<platform::FolderEntry> items;
  std::vector<TrackedName> names;
  std::vector<std::pair<std::size_t, std::size_t>> to_check;  // (item, name)
};

// Fewer entries than this to look at are one job; a folder of more is looked at in several, so a
// folder of thousands of files does not hold up the scan on one thread.
constexpr std::size_t kEntriesPerJob = 256;

struct FolderScan {
  const std::string& root;
  const std::vector<const git_index_entry*>& entries;
  std::int64_t index_mtime;

  // Lists the folder: what differs without a look at an entry's lstat data goes to `out`; the
  // entries to look at are looked at too, unless more than one job's worth: those stay in
  // `listed.to_check` with the folder open.
  void list(const TrackedFolder& folder, ListedFolder& listed, std::vector<std::string>& out) const {
    const std::string own_path = folder.path.empty() ? "" : folder.path.substr(0, folder.path.size() - 1);
    listed.reader = platform::FolderReader::open(root + folder.path);
    auto items = listed.reader ? listed.reader->entries() : std::nullopt;
    if (!items) {
      out.push_back(own_path);
      return;
    }
    listed.items = std::move(*items);
    listed.names = names_in(folder, entries);
    std::vector<TrackedName>& names = listed.names;
    for (std::size_t at = 0; at < listed.items.size(); ++at) {
      const auto& item = listed.items[at];
      if (folder.path.empty() && item.name == ".git") continue;
      auto first = std::lower_bound(names.begin(), names.end(), std::string_view(item.name),
                                    [](const TrackedName& tracked, std::string_view name) { return tracked.name < name; });
      if (first == names.end() || first->name != item.name) {
        out.push_back(folder.path + item.name);
        continue;
      }
      auto last = first;
      while (last != names.end() && last->name == item.name) (last++)->seen = true;
      if (std::next(first) != last) {
        out.push_back(folder.path + item.name);
      } else {
        listed.to_check.emplace_back(at, static_cast<std::size_t>(first - names.begin()));
      }
    }
    for (const auto& name : names) {
      if (!name.seen) out.push_back(folder.path + std::string(name.name));
    }
    // A folder of a job's size at most is looked at at once and closed: few stay open.
    if (listed.to_check.size() <= kEntriesPerJob) {
      check(folder, listed, 0, listed.to_check.size(), out);
      listed = ListedFolder{};
    }
  }

  // The entries [begin, end) of `listed.to_check` whose lstat data differ go to `out`.
  void check(const TrackedFolder& folder, const ListedFolder& listed, std::size_t begin, std::size_t end,
             std::vector<std::string>& out) const {
    for (std::size_t at = begin; at < end; ++at) {
      const auto& [item, name] = listed.to_check[at];
      if (differs(listed.names[name], *listed.reader, listed.items[item])) out.push_back(folder.path + listed.items[item].name);
    }
  }

  bool differs(const TrackedName& tracked, const platform::FolderReader& reader,
               const platform::FolderEntry& item) const {
    if (tracked.entry == nullptr) {
      if (item.type != EntryType::unknown) return item.type != EntryType::folder;
      const auto stat = reader.stat_entry(item.name);
      return !stat || stat->type != EntryType::folder;
    }
    if (needs_a_look(*tracked.entry)) return true;
    const auto stat = reader.stat_entry(item.name);
    return !stat || !stat_matches(*tracked.entry, *stat, index_mtime);
  }
};

bool config_is_true(git_repository* repo, const char* key) {
  Config config;
  if (git_repository_config_snapshot(out(config), repo) < 0) return false;
  int value = 0;
  return git_config_get_bool(&value, config.get(), key) == 0 && value != 0;
}

}  // namespace

std::vector<std::string> outermost_paths(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  // A folder's paths need not follow it ("a", "a.txt", "a/b"): look each parent folder up.
  std::vector<std::string> kept;
  kept.reserve(paths.size());
  for (auto& path : paths) {
    bool below_another = false;
    for (std::size_t slash = path.find('/'); slash != std::string::npos && !below_another;
         slash = path.find('/', slash + 1)) {
      below_another = std::binary_search(paths.begin(), paths.end(), std::string_view(path).substr(0, slash),
                                         [](std::string_view a, std::string_view b) { return a < b; });
    }
    if (!below_another) kept.push_back(path);
  }
  return kept;
}

std::optional<std::vector<std::string>> worktree_candidates(git_repository* repo, git_index* index) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr || (git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0 ||
      config_is_true(repo, "core.precomposeunicode")) {
    return std::nullopt;
  }
  const std::string root = workdir;
  if (!platform::FolderReader::open(root)) return std::nullopt;

  const char* index_path = git_index_path(index);
  const auto index_mtime = index_path != nullptr ? platform::modification_seconds(index_path) : std::nullopt;
  std::vector<const git_index_entry*> entries(git_index_entrycount(index));
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = git_index_get_byindex(index, i);

  const std::vector<TrackedFolder> folders = tracked_folders(entries);
  const FolderScan scan{root, entries, index_mtime.value_or(std::numeric_limits<std::int64_t>::min())};
  const std::size_t workers = parallel_worker_count();
  std::vector<std::vector<std::string>> found(workers);
  // The folders listed, then the entries of the large ones looked at in jobs of a bounded size.
  std::vector<ListedFolder> listed(folders.size());
  for_each_index_parallel(folders.size(), workers, [&](std::size_t worker, std::size_t folder) {
    scan.list(folders[folder], listed[folder], found[worker]);
  });
  struct Job {
    std::size_t folder, begin, end;
  };
  std::vector<Job> jobs;
  for (std::size_t folder = 0; folder < listed.size(); ++folder) {
    const std::size_t count = listed[folder].to_check.size();
    for (std::size_t begin = 0; begin < count; begin += kEntriesPerJob) {
      jobs.push_back({folder, begin, std::min(count, begin + kEntriesPerJob)});
    }
  }
  for_each_index_parallel(jobs.size(), workers, [&](std::size_t worker, std::size_t at) {
    const Job& job = jobs[at];
    scan.check(folders[job.folder], listed[job.folder], job.begin, job.end, found[worker]);
  });

  std::vector<std::string> paths;
  for (auto& part : found) {
    paths.insert(paths.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  auto candidates = outermost_paths(std::move(paths));
  if (!candidates.empty() && candidates.front().empty()) return std::nullopt;  // the root itself
  return candidates;
}

GitResult<std::vector<std::string>> staged_paths(git_repository* repo, git_tree* tree, git_index* index) {
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  Diff diff;
  if (auto made = check(git_diff_tree_to_index(out(diff), repo, tree, index, &options)); !made) {
    return fail(made.error());
  }
  // The deltas as the diff compared them, by id: walking them with `git_diff_foreach` would read
  // both sides' contents to tell binary files.
  std::vector<std::string> paths;
  for (std::size_t i = 0, count = git_diff_num_deltas(diff.get()); i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    if (delta->old_file.path != nullptr) paths.emplace_back(delta->old_file.path);
    if (delta->new_file.path != nullptr) paths.emplace_back(delta->new_file.path);
  }
  return paths;
}

std::vector<std::string> with_folder_anchors(std::vector<std::string> paths, git_index* index) {
  std::vector<std::string> folders;
  for (const auto& path : paths) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) folders.push_back(path.substr(0, slash + 1));
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const auto& folder : folders) {
    std::size_t at = 0;
    if (git_index_find_prefix(&at, index, folder.c_str()) != 0) continue;
    if (const git_index_entry* entry = git_index_get_byindex(index, at)) paths.emplace_back(entry->path);
  }
  return paths;
}

}  // namespace tolv::git
