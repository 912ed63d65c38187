#include "git/changes/rename_limit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "concurrency/parallel_indexes.h"
#include "git/changes/hidden_deltas.h"
#include "git/changes/nested_repository.h"
#include "git/changes/rename_scores.h"
#include "git/core/filter_driver_config.h"
#include "git/core/filter_drivers.h"
#include "git/core/oid_table.h"
#include "git/core/repository_open.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

// git pairs files of one unique name when they are at least this similar: halfway between its
// rename threshold (50) and identical.
constexpr int kSameNameScore = 75;

std::string_view base_name(std::string_view text) {
  const auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// A file the search could pair: a deleted file's old side or an added (or untracked) file's new side.
struct Candidate {
  const git_diff_file* file;
  git_diff_delta* delta;
  std::optional<git_oid> id;
  bool used = false;
};

struct Candidates {
  std::vector<Candidate> sources;
  std::vector<Candidate> targets;
};

Candidates candidates_of(git_diff* diff, bool untracked_targets) {
  Candidates found;
  const std::size_t count = git_diff_num_deltas(diff);
  for (std::size_t index = 0; index < count; ++index) {
    auto* delta = const_cast<git_diff_delta*>(git_diff_get_delta(diff, index));
    if (delta->status == GIT_DELTA_DELETED && is_rename_candidate_mode(delta->old_file.mode)) {
      found.sources.push_back({&delta->old_file, delta, {}});
    }
    const bool target = delta->status == GIT_DELTA_ADDED || (untracked_targets && delta->status == GIT_DELTA_UNTRACKED);
    if (target && is_rename_candidate_mode(delta->new_file.mode)) found.targets.push_back({&delta->new_file, delta, {}});
  }
  return found;
}

std::optional<git_oid> known_id(const git_diff_file& file) {
  if ((file.flags & GIT_DIFF_FLAG_VALID_ID) == 0 || git_oid_is_zero(&file.id)) return std::nullopt;
  return file.id;
}

// Fewer working-tree files than this are read on the calling thread alone.
constexpr std::size_t kMinFilesForThreads = 16;

// A side's bytes: its blob as libgit2 read it, or a working-tree file's bytes read here.
class SideBytes {
 public:
  explicit SideBytes(Blob blob) : blob_(std::move(blob)) {}
  explicit SideBytes(std::string read) : read_(std::move(read)) {}

  std::string_view view() const {
    if (!blob_) return read_;
    return {static_cast<const char*>(git_blob_rawcontent(blob_.get())), static_cast<std::size_t>(git_blob_rawsize(blob_.get()))};
  }

 private:
  Blob blob_;
  std::string read_;
};

// Where the bytes of a side come from: its blob, or the working tree's file.
class Contents {
 public:
  Contents(git_repository* repo, bool targets_in_worktree)
      : repo_(repo),
        worktree_(targets_in_worktree ? git_repository_workdir(repo) : nullptr),
        drivers_(worktree_ != nullptr && defines_filter_drivers(repo)) {}

  // The bytes read through `repo`, the repository or a handle of it of the calling thread's own.
  std::optional<SideBytes> of(const Candidate& candidate, bool target, git_repository* repo) const {
    const git_diff_file& file = *candidate.file;
    if (target && worktree_ != nullptr) {
      if (file.mode == GIT_FILEMODE_LINK) return std::nullopt;
      // A file a filter driver cleans is compared as git stages it.
      if (drivers_) {
        auto cleaned = read_cleaned_if_driven(repo, file.path);
        if (!cleaned) return std::nullopt;
        if (*cleaned) return SideBytes(std::move(**cleaned));
      }
      auto read = read_file_bytes(std::filesystem::path(worktree_) / file.path);
      if (!read) return std::nullopt;
      return SideBytes(std::move(*read));
    }
    if (!candidate.id) return std::nullopt;
    Blob blob;
    if (git_blob_lookup(out(blob), repo, &*candidate.id) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    return SideBytes(std::move(blob));
  }

  // The working-tree files' ids, as the blobs they would be written as, where a source is of
  // their size (no other can be of a source's very content); the files read and hashed over
  // threads, each writing only its own targets' ids. Their signatures are made only if the search
  // needs them: most often every moved file is found by its id.
  void fill_target_ids(std::vector<Candidate>& targets, const std::vector<Candidate>& sources) const {
    for (auto& target : targets) target.id = known_id(*target.file);
    // The sources' sizes are read only for working-tree files still without an id (a tree's
    // targets all have theirs).
    const auto without_id = [](const Candidate& target) { return !target.id; };
    if (worktree_ == nullptr || std::none_of(targets.begin(), targets.end(), without_id)) return;
    const auto sizes = source_sizes(sources);
    std::vector<Candidate*> unknown;
    for (auto& target : targets) {
      if (target.id) continue;
      // A file a driver cleans is of another size in the working tree: hashed here as git
      // stages it, whatever its size.
      if (drivers_ && target.file->mode != GIT_FILEMODE_LINK) {
        auto cleaned = read_cleaned_if_driven(repo_, target.file->path);
        if (!cleaned) {
          git_error_clear();
          continue;
        }
        if (*cleaned) {
          git_oid id;
          if (git_odb_hash(&id, (*cleaned)->data(), (*cleaned)->size(), GIT_OBJECT_BLOB) == 0) target.id = id;
          continue;
        }
      }
      if (sizes && target.file->size != 0 && !sizes->contains(target.file->size)) continue;
      unknown.push_back(&target);
    }
    const std::size_t workers = unknown.size() < kMinFilesForThreads ? 1 : parallel_worker_count();
    for_each_index_parallel(unknown.size(), workers, [&](std::size_t, std::size_t at) {
      Candidate& target = *unknown[at];
      if (target.file->mode == GIT_FILEMODE_LINK) return;
      auto file = RegularFile::open(std::filesystem::path(worktree_) / target.file->path);
      if (!file) return;
      auto bytes = read_up_to(*file, std::numeric_limits<std::uint64_t>::max());
      if (!bytes) return;
      git_oid id;
      if (git_odb_hash(&id, bytes->data(), bytes->size(), GIT_OBJECT_BLOB) != 0) return;
      target.id = id;
    });
  }

 private:
  // The sizes of the sources' blobs; none when one cannot be told.
  std::optional<std::unordered_set<std::uint64_t>> source_sizes(const std::vector<Candidate>& sources) const {
    Odb odb;
    if (git_repository_odb(out(odb), repo_) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    std::unordered_set<std::uint64_t> sizes;
    for (const auto& source : sources) {
      if (!source.id) continue;
      std::size_t size = 0;
      git_object_t type = GIT_OBJECT_INVALID;
      if (git_odb_read_header(&size, &type, odb.get(), &*source.id) < 0) {
        git_error_clear();
        return std::nullopt;
      }
      sizes.insert(size);
    }
    return sizes;
  }

  git_repository* repo_;
  const char* worktree_;
  bool drivers_;  // the configuration defines a filter driver
};

// The similarity libgit2 gives files of one content.
constexpr std::uint16_t kIdenticalScore = 100;

// git looks at no more than this many unused sources of one content for a target's name.
constexpr int kIdenticalAlternatives = 100;

// `identical_source_of` over `count` sources in order, `unused(at)` and `name(at)` telling of each.
template <typename Unused, typename Name>
std::optional<std::size_t> pick_identical_source(std::string_view target_path, std::size_t count, Unused unused,
                                                 Name name) {
  const std::string_view target_name = base_name(target_path);
  std::optional<std::size_t> best;
  int alternatives = kIdenticalAlternatives;
  for (std::size_t at = 0; at < count; ++at) {
    if (!unused(at)) continue;
    if (!best) best = at;
    if (base_name(name(at)) == target_name) return at;
    if (--alternatives == 0) break;
  }
  return best;
}

// The renames of identical content git finds first: each target, in path order, takes a source
// of its id as `identical_source_of` picks it.
std::vector<KeptRename> pair_identical(Candidates& files) {
  std::vector<KeptRename> pairs;
  // Each id's sources, and how many at their front are used: every target of the id passes them.
  OidMap<std::pair<std::vector<std::size_t>, std::size_t>> sources_by_id;
  for (std::size_t at = 0; at < files.sources.size(); ++at) {
    if (files.sources[at].id) sources_by_id[*files.sources[at].id].first.push_back(at);
  }
  for (auto& target : files.targets) {
    if (!target.id) continue;
    const auto found = sources_by_id.find(*target.id);
    if (found == sources_by_id.end()) continue;
    auto& [of_id, used_front] = found->second;
    while (used_front < of_id.size() && files.sources[of_id[used_front]].used) ++used_front;
    const std::span<const std::size_t> sources(of_id.data() + used_front, of_id.size() - used_front);
    const bool target_link = target.file->mode == GIT_FILEMODE_LINK;
    const auto picked = pick_identical_source(
        target.file->path, sources.size(),
        [&](std::size_t at) {
          const Candidate& source = files.sources[sources[at]];
          // Links pair with links only, files with files.
          return !source.used && (source.file->mode == GIT_FILEMODE_LINK) == target_link;
        },
        [&](std::size_t at) { return std::string_view(files.sources[sources[at]].file->path); });
    if (!picked) continue;
    Candidate& source = files.sources[sources[*picked]];
    source.used = target.used = true;
    pairs.push_back({source.delta, target.delta, kIdenticalScore});
  }
  return pairs;
}

// The unused candidates' positions by name; a name found twice maps to none.
std::unordered_map<std::string_view, std::optional<std::size_t>> unique_names(const std::vector<Candidate>& side) {
  std::unordered_map<std::string_view, std::optional<std::size_t>> names;
  for (std::size_t at = 0; at < side.size(); ++at) {
    if (side[at].used) continue;
    auto [entry, added] = names.try_emplace(base_name(side[at].file->path), at);
    if (!added) entry->second.reset();
  }
  return names;
}

std::optional<int> similarity_of(const std::optional<SideBytes>& a, const std::optional<SideBytes>& b,
                                 git_hashsig_option_t option) {
  if (!a || !b) return std::nullopt;
  git_hashsig* made_a = nullptr;
  git_hashsig* made_b = nullptr;
  if (git_hashsig_create(&made_a, a->view().data(), a->view().size(), option) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  HashSig sig_a(made_a);
  if (git_hashsig_create(&made_b, b->view().data(), b->view().size(), option) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  HashSig sig_b(made_b);
  const int score = git_hashsig_compare(sig_a.get(), sig_b.get());
  if (score < 0) git_error_clear();
  return score < 0 ? std::nullopt : std::optional<int>(score);
}

// The files each side's unique names pair: (source, target) positions.
std::vector<std::pair<std::size_t, std::size_t>> same_name_pairs(const Candidates& files) {
  const auto sources = unique_names(files.sources);
  const auto targets = unique_names(files.targets);
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (const auto& [name, source_at] : sources) {
    const auto target_at = targets.find(name);
    if (!source_at || target_at == targets.end() || !target_at->second) continue;
    pairs.emplace_back(*source_at, *target_at->second);
  }
  return pairs;
}

// Fewer pairs than this are compared on the calling thread alone.
constexpr std::size_t kMinNamePairsForThreads = 16;

// Then the renames git finds by file name: a source and a target whose name is unique among the
// files left on each side, similar enough. The pairs are compared over threads, each reading
// blobs through a repository handle of its own.
void pair_same_names(git_repository* repo, Candidates& files, const Contents& contents, git_hashsig_option_t option,
                     SettledRenames& pairs) {
  const auto named = same_name_pairs(files);
  std::vector<std::optional<int>> scores(named.size());
  std::vector<std::uint8_t> compared(named.size(), 0);
  const std::size_t workers = named.size() < kMinNamePairsForThreads ? 1 : parallel_worker_count();
  std::vector<std::optional<Repository>> handles(workers);
  for_each_index_parallel(named.size(), workers, [&](std::size_t worker, std::size_t at) {
    git_repository* own = repo;
    if (worker != 0) {
      if (!handles[worker]) {
        auto opened = reopen_repository(repo);
        if (!opened) return;  // compared below on the calling thread
        handles[worker] = std::move(opened.value());
      }
      own = handles[worker]->get();
    }
    const auto& [source_at, target_at] = named[at];
    scores[at] = similarity_of(contents.of(files.sources[source_at], false, own),
                               contents.of(files.targets[target_at], true, own), option);
    compared[at] = 1;
  });
  for (std::size_t at = 0; at < named.size(); ++at) {
    const auto& [source_at, target_at] = named[at];
    Candidate& source = files.sources[source_at];
    Candidate& target = files.targets[target_at];
    const auto score = compared[at] != 0
                           ? scores[at]
                           : similarity_of(contents.of(source, false, repo), contents.of(target, true, repo), option);
    if (!score || *score < kSameNameScore) continue;
    source.used = target.used = true;
    pairs.emplace(source.file->path, std::make_pair(std::string(target.file->path), *score));
  }
}

// The renames settled by name between files on both sides, moved from `by_name` to `decided`:
// every other file scores 0 with either side, so the search pairs them with each other whatever
// it finds among the rest. (libgit2's search takes no link, so a link's stays in `by_name`, where
// it pairs nothing.)
void keep_same_name_files(const Candidates& files, SettledRenames& by_name, std::vector<KeptRename>& decided) {
  auto is_file = [](const Candidate& candidate) { return (candidate.file->mode & 0170000) == 0100000; };
  std::unordered_map<std::string_view, const Candidate*> targets;
  for (const Candidate& target : files.targets) {
    if (target.used && is_file(target)) targets.emplace(target.file->path, &target);
  }
  for (const Candidate& source : files.sources) {
    const auto found = source.used && is_file(source) ? by_name.find(source.file->path) : by_name.end();
    if (found == by_name.end()) continue;
    const auto target = targets.find(found->second.first);
    if (target == targets.end()) continue;
    decided.push_back({source.delta, target->second->delta, static_cast<std::uint16_t>(found->second.second)});
    by_name.erase(found);
  }
}

// Above the limit: the renames settled by name and no others (those of identical content are
// paired apart).
GitStatus keep_settled_renames(git_repository* repo, git_diff* diff, git_diff_find_options options,
                               const SettledRenames& by_name) {
  if (by_name.empty()) return ok_unit;
  return find_similar_over_threads(repo, diff, options, by_name, true);
}

// For the length of a search, each rename decided before it under an id of its own, shared by
// its two sides and by no other file, as plain files; then their own ids, modes and flags again.
class StandInIds {
 public:
  StandInIds(git_diff* diff, const std::vector<KeptRename>& renames) : diff_(diff) {
    for (std::size_t at = 0; at < renames.size(); ++at) {
      sources_.push_back(stand_in(renames[at].source->old_file, at));
      targets_.push_back(stand_in(renames[at].target->new_file, at));
    }
  }
  ~StandInIds() {
    const std::size_t count = git_diff_num_deltas(diff_);
    for (std::size_t index = 0; index < count; ++index) {
      auto* delta = const_cast<git_diff_delta*>(git_diff_get_delta(diff_, index));
      if (auto at = stand_in_index(delta->old_file.id)) restore(delta->old_file, sources_[*at]);
      if (auto at = stand_in_index(delta->new_file.id)) restore(delta->new_file, targets_[*at]);
    }
  }
  StandInIds(const StandInIds&) = delete;
  StandInIds& operator=(const StandInIds&) = delete;

 private:
  struct Side {
    git_oid id;
    std::uint32_t flags;
    std::uint16_t mode;
  };
  static constexpr unsigned char kMark[12] = {0xff, 0x00, 0x74, 0x6f, 0x6c, 0x76, 0x00, 0xff, 0x73, 0x74, 0x64, 0x00};

  static Side stand_in(git_diff_file& file, std::size_t at) {
    const Side own{file.id, file.flags, file.mode};
    std::memcpy(file.id.id, kMark, sizeof kMark);
    for (std::size_t byte = 0; byte < 8; ++byte) file.id.id[sizeof kMark + byte] = static_cast<unsigned char>(at >> (8 * (7 - byte)));
    file.flags |= GIT_DIFF_FLAG_VALID_ID;
    file.mode = GIT_FILEMODE_BLOB;
    return own;
  }
  std::optional<std::size_t> stand_in_index(const git_oid& id) const {
    if (std::memcmp(id.id, kMark, sizeof kMark) != 0) return std::nullopt;
    std::size_t at = 0;
    for (std::size_t byte = 0; byte < 8; ++byte) at = (at << 8) | id.id[sizeof kMark + byte];
    return at < sources_.size() ? std::optional<std::size_t>(at) : std::nullopt;
  }
  static void restore(git_diff_file& file, const Side& own) {
    file.id = own.id;
    file.flags = own.flags;
    file.mode = own.mode;
  }

  git_diff* diff_;
  std::vector<Side> sources_;
  std::vector<Side> targets_;
};

// libgit2 marks the rename sources and targets of a search in the deltas' flags and leaves the
// marks there; a second search over the diff would take a marked delta for one of its own.
constexpr std::uint32_t kSearchMarks = (1u << 18) | (1u << 19);

void clear_search_marks(git_diff* diff) {
  const std::size_t count = git_diff_num_deltas(diff);
  for (std::size_t index = 0; index < count; ++index) {
    const_cast<git_diff_delta*>(git_diff_get_delta(diff, index))->flags &= ~kSearchMarks;
  }
}

bool within_limit(std::size_t sources, std::size_t targets, int limit) {
  if (limit <= 0 || sources == 0 || targets == 0) return true;
  const auto bound = static_cast<std::uint64_t>(limit);
  return static_cast<std::uint64_t>(sources) * targets <= bound * bound;
}

// A change of type, also a working-tree file whose place a repository of its own took: git keeps
// it whole, so the search must not pair either side. libgit2 takes every blob side of such a delta
// as a candidate, so their modes read as no blob's for the length of the search.
class TypechangesHidden {
 public:
  TypechangesHidden(git_diff* diff, const char* worktree) : diff_(diff) {
    const std::size_t count = git_diff_num_deltas(diff);
    for (std::size_t index = 0; index < count; ++index) {
      auto* delta = const_cast<git_diff_delta*>(git_diff_get_delta(diff, index));
      const bool replaced = worktree != nullptr && delta->status == GIT_DELTA_DELETED &&
                            (delta->old_file.mode & 0170000) == 0100000 &&
                            nested_repository_head(std::filesystem::path(worktree) / delta->old_file.path).has_value();
      if (delta->status != GIT_DELTA_TYPECHANGE && !replaced) continue;
      hidden_.push_back({delta, delta->old_file.mode, delta->new_file.mode});
      delta->old_file.mode = delta->new_file.mode = 0;
    }
  }
  ~TypechangesHidden() {
    // The search rebuilds the list of deltas but keeps those it did not pair.
    const std::size_t count = git_diff_num_deltas(diff_);
    for (std::size_t index = 0; index < count; ++index) {
      auto* delta = const_cast<git_diff_delta*>(git_diff_get_delta(diff_, index));
      for (const auto& kept : hidden_) {
        if (kept.delta != delta) continue;
        delta->old_file.mode = kept.old_mode;
        delta->new_file.mode = kept.new_mode;
      }
    }
  }
  TypechangesHidden(const TypechangesHidden&) = delete;
  TypechangesHidden& operator=(const TypechangesHidden&) = delete;

 private:
  struct Hidden {
    git_diff_delta* delta;
    std::uint16_t old_mode;
    std::uint16_t new_mode;
  };
  git_diff* diff_;
  std::vector<Hidden> hidden_;
};

}  // namespace

std::optional<std::size_t> identical_source_of(std::string_view target_path, const std::vector<std::string_view>& sources,
                                               const std::vector<bool>& used) {
  return pick_identical_source(
      target_path, sources.size(), [&](std::size_t at) { return !used[at]; }, [&](std::size_t at) { return sources[at]; });
}

GitResult<int> read_rename_limit(git_repository* repo) {
  Config config;
  if (auto opened = check(git_repository_config_snapshot(out(config), repo)); !opened) return fail(opened.error());
  std::int32_t limit = 0;
  const int rc = git_config_get_int32(&limit, config.get(), "diff.renameLimit");
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return kDefaultRenameLimit;
  }
  if (auto read = check(rc); !read) return fail(read.error());
  return limit;
}

// The renames decided before the search, each as paired here: libgit2 scores equal ids 100
// before it asks any metric and would pair them in an order of its own, so its search sees these
// files alone, each pair under a stand-in id; each rename then takes its own similarity.
GitStatus apply_kept_renames(git_diff* diff, git_diff_find_options options, const std::vector<KeptRename>& kept) {
  if (kept.empty()) return ok_unit;
  std::unordered_set<const git_diff_delta*> paired;
  for (const auto& rename : kept) paired.insert({rename.source, rename.target});
  std::vector<git_diff_delta*> others;
  const std::size_t count = git_diff_num_deltas(diff);
  for (std::size_t index = 0; index < count; ++index) {
    auto* delta = const_cast<git_diff_delta*>(git_diff_get_delta(diff, index));
    if (!paired.contains(delta)) others.push_back(delta);
  }
  {
    const ModesHidden hidden(diff, others);
    const StandInIds ids(diff, kept);
    clear_search_marks(diff);
    options.flags |= GIT_DIFF_FIND_EXACT_MATCH_ONLY;
    options.metric = nullptr;
    // Every source tried for each target, whatever "diff.renameLimit" says.
    options.rename_limit = count + 1;
    if (auto found = check(git_diff_find_similar(diff, &options)); !found) return found;
  }
  // The targets stay where they were; the sources are gone.
  for (const auto& rename : kept) {
    if (rename.target->status == GIT_DELTA_RENAMED) rename.target->similarity = rename.similarity;
  }
  return ok_unit;
}

GitStatus find_renames_within_limit(git_repository* repo, git_diff* diff, git_diff_find_options options,
                                    std::vector<KeptRename>* kept) {
  // libgit2 would try only so many sources per target; git's bound is the one below.
  options.rename_limit = git_diff_num_deltas(diff) + 1;
  const bool untracked_targets = (options.flags & GIT_DIFF_FIND_FOR_UNTRACKED) != 0;
  const TypechangesHidden typechanges(diff, untracked_targets ? git_repository_workdir(repo) : nullptr);
  Candidates files = candidates_of(diff, untracked_targets);
  if (files.sources.empty() || files.targets.empty()) return find_similar_over_threads(repo, diff, options);

  const Contents contents(repo, untracked_targets);
  for (auto& source : files.sources) source.id = known_id(*source.file);
  contents.fill_target_ids(files.targets, files.sources);
  std::vector<KeptRename> decided = pair_identical(files);
  SettledRenames by_name;
  pair_same_names(repo, files, contents, rename_signature_option(options.flags), by_name);
  auto limit = read_rename_limit(repo);
  if (!limit) return fail(limit.error());
  const std::size_t settled = decided.size() + by_name.size();
  if (kept != nullptr) keep_same_name_files(files, by_name, decided);
  {
    std::vector<git_diff_delta*> decided_deltas;
    for (const auto& rename : decided) decided_deltas.insert(decided_deltas.end(), {rename.source, rename.target});
    const ModesHidden out_of_search(diff, decided_deltas);
    auto searched = within_limit(files.sources.size() - settled, files.targets.size() - settled, *limit)
                        ? find_similar_over_threads(repo, diff, options, by_name, false)
                        : keep_settled_renames(repo, diff, options, by_name);
    if (!searched) return searched;
  }
  if (kept != nullptr) {
    kept->insert(kept->end(), decided.begin(), decided.end());
    return ok_unit;
  }
  auto r = apply_kept_renames(diff, options, decided);
  return r;
}

}  // namespace tolv::git
