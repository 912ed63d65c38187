#include "git/changes/rename_scores.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "concurrency/parallel_indexes.h"
#include "git/changes/hidden_deltas.h"
#include "git/changes/signature_hashes.h"
#include "git/core/filter_driver_config.h"
#include "git/core/filter_drivers.h"
#include "git/core/oid_table.h"
#include "git/core/repository_open.h"
#include "util/regular_file.h"

namespace tolv::git {
namespace {

// Below this many pairs libgit2 compares them soon enough alone; above the other bound the
// table would take too much memory, and libgit2 stops early anyway (its rename limit).
constexpr std::size_t kMinPairsForThreads = 256;
constexpr std::size_t kMaxPairsForThreads = 2'000'000;
constexpr std::int16_t kNoScore = std::numeric_limits<std::int16_t>::min();
// libgit2 reads a file for its signature in pieces of this size.
constexpr std::size_t kLibgit2FileReadSize = 4096;

bool is_blob_mode(std::uint16_t mode) { return (mode & 0170000) == 0100000; }

// Distinct blob ids in first-seen order with their positions.
struct IdList {
  std::vector<git_oid> ids;
  OidMap<std::size_t> positions;

  void add(const git_diff_file& file) {
    if (!is_blob_mode(file.mode) || (file.flags & GIT_DIFF_FLAG_VALID_ID) == 0 || git_oid_is_zero(&file.id)) return;
    if (positions.try_emplace(file.id, ids.size()).second) ids.push_back(file.id);
  }
  std::optional<std::size_t> find(const git_oid& id) const {
    const auto found = positions.find(id);
    return found == positions.end() ? std::nullopt : std::optional<std::size_t>(found->second);
  }
};

// Distinct working-tree paths in first-seen order with their positions.
struct PathList {
  std::vector<std::string> paths;
  std::unordered_map<std::string, std::size_t> positions;

  void add(const git_diff_file& file) {
    if (!is_blob_mode(file.mode) || file.path == nullptr) return;
    if (positions.try_emplace(file.path, paths.size()).second) paths.emplace_back(file.path);
  }
  std::optional<std::size_t> find(const char* path) const {
    const auto found = path != nullptr ? positions.find(path) : positions.end();
    return found == positions.end() ? std::nullopt : std::optional<std::size_t>(found->second);
  }
};

// Every score of a deleted file's blob (row) against an added file's blob or an untracked
// working-tree file (column: the blobs first, then the files), with the signatures they were
// made from (the rows', the blob columns', then the files').
struct ScoreTable {
  IdList rows;
  IdList columns;
  PathList files;
  std::vector<HashSig> sigs;
  std::vector<std::size_t> sizes;  // of the bytes each signature was made from
  std::vector<std::int16_t> scores;

  std::size_t column_count() const { return columns.ids.size() + files.paths.size(); }

  // The signature made already of the blob `id`, if any.
  const git_hashsig* signature_of(const git_oid& id) const {
    if (sigs.empty()) return nullptr;
    if (auto row = rows.find(id)) return sigs[*row].get();
    if (auto column = columns.find(id)) return sigs[rows.ids.size() + *column].get();
    return nullptr;
  }

  // The column of the working-tree file at `path`, if it is one.
  std::optional<std::size_t> file_column(const char* path) const {
    const auto at = files.find(path);
    return at ? std::optional<std::size_t>(columns.ids.size() + *at) : std::nullopt;
  }

  // The signature made already of the working-tree file at `path`, if any.
  const git_hashsig* file_signature_of(const char* path) const {
    if (sigs.empty()) return nullptr;
    const auto column = file_column(path);
    return column ? sigs[rows.ids.size() + *column].get() : nullptr;
  }

  std::optional<int> score(std::optional<std::size_t> row, std::optional<std::size_t> column) const {
    if (!row || !column || scores.empty()) return std::nullopt;
    const std::int16_t value = scores[*row * column_count() + *column];
    return value == kNoScore ? std::nullopt : std::optional<int>(value);
  }
};

// The settled renames, and their targets' paths.
struct Settled {
  const SettledRenames& renames;
  std::unordered_set<std::string_view> targets;

  explicit Settled(const SettledRenames& settled) : renames(settled) {
    for (const auto& [source, target] : settled) targets.insert(target.first);
  }
  bool holds(const char* path) const {
    return path != nullptr && (renames.contains(path) || targets.contains(path));
  }
  // The settled rename of a source, if it is one.
  const std::pair<std::string, int>* rename_of(const char* source) const {
    const auto found = source != nullptr ? renames.find(source) : renames.end();
    return found != renames.end() ? &found->second : nullptr;
  }
};

struct Metric {
  git_hashsig_option_t option;
  ScoreTable table;
  Settled settled;
  bool only_settled;  // every other pair scores 0
};

// What the metric hands libgit2 for a file: a signature of its own or one of the table's (none
// for a settled file).
struct HandedSignature {
  HashSig owned;
  const git_hashsig* sig = nullptr;
  const char* path = nullptr;
  bool settled = false;
  const std::pair<std::string, int>* rename = nullptr;  // a settled source's
  std::optional<std::size_t> row;
  std::optional<std::size_t> column;

  // The score of a pair of which one is settled: its own score, or none with anyone else.
  static std::optional<int> settled_score(const HandedSignature& source, const HandedSignature& target) {
    if (!source.settled && !target.settled) return std::nullopt;
    const bool paired = source.rename != nullptr && target.path != nullptr && source.rename->first == target.path;
    return paired ? source.rename->second : 0;
  }
};

int hand_over(void** out, HashSig owned, const git_hashsig* sig, const git_diff_file* file, const Metric& metric,
              bool blob = true) {
  auto handed = std::make_unique<HandedSignature>();
  handed->owned = std::move(owned);
  handed->sig = sig;
  if (file != nullptr) {
    handed->path = file->path;
    handed->settled = metric.settled.holds(file->path);
    handed->rename = metric.settled.rename_of(file->path);
    if (blob) {
      handed->row = metric.table.rows.find(file->id);
      handed->column = metric.table.columns.find(file->id);
    }
  }
  *out = handed.release();
  return 0;
}

// A file too small to sign is no error: it gets no signature, and so no score.
int without_signature(int rc) {
  if (rc != GIT_EBUFS) return rc;
  git_error_clear();
  return 0;
}

// A working-tree file: no blob to look up, but perhaps a column of the table.
int file_signature(void** out, const git_diff_file* file, const char* path, void* payload) {
  const auto& metric = *static_cast<Metric*>(payload);
  if (file != nullptr && (metric.only_settled || metric.settled.holds(file->path))) {
    return hand_over(out, nullptr, nullptr, file, metric, false);
  }
  const git_hashsig* known = file != nullptr ? metric.table.file_signature_of(file->path) : nullptr;
  HashSig owned;
  if (known == nullptr) {
    git_hashsig* made = nullptr;
    if (int rc = git_hashsig_create_fromfile(&made, path, metric.option); rc < 0) return without_signature(rc);
    owned.reset(made);
    known = made;
  }
  const int rc = hand_over(out, std::move(owned), known, file, metric, false);
  if (file != nullptr) static_cast<HandedSignature*>(*out)->column = metric.table.file_column(file->path);
  return rc;
}

int buffer_signature(void** out, const git_diff_file* file, const char* buffer, std::size_t length, void* payload) {
  const auto& metric = *static_cast<Metric*>(payload);
  if (file != nullptr && (metric.only_settled || metric.settled.holds(file->path))) {
    return hand_over(out, nullptr, nullptr, file, metric);
  }
  // The buffer is the blob's content: its signature may be made already.
  const git_hashsig* known = file != nullptr ? metric.table.signature_of(file->id) : nullptr;
  if (known != nullptr) return hand_over(out, nullptr, known, file, metric);
  git_hashsig* made = nullptr;
  if (int rc = git_hashsig_create(&made, buffer, length, metric.option); rc < 0) return without_signature(rc);
  HashSig owned(made);
  return hand_over(out, std::move(owned), made, file, metric);
}

void free_signature(void* sig, void*) { std::unique_ptr<HandedSignature>(static_cast<HandedSignature*>(sig)); }

int similarity(int* score, void* a, void* b, void* payload) {
  const auto& metric = *static_cast<Metric*>(payload);
  const auto& source = *static_cast<HandedSignature*>(a);
  const auto& target = *static_cast<HandedSignature*>(b);
  if (auto known = HandedSignature::settled_score(source, target)) {
    *score = *known;
    return 0;
  }
  if (metric.only_settled || source.sig == nullptr || target.sig == nullptr) {
    *score = 0;
    return 0;
  }
  if (auto known = metric.table.score(source.row, target.column)) {
    *score = *known;
    return 0;
  }
  const int compared = git_hashsig_compare(source.sig, target.sig);
  if (compared < 0) return compared;
  *score = compared;
  return 0;
}

// A blob's signature on a worker's own repository handle; none where libgit2 would make none (a
// file too small, a blob it cannot read).
HashSig blob_signature(git_repository* repo, const git_oid& id, git_hashsig_option_t option, std::size_t& size) {
  Blob blob;
  if (git_blob_lookup(out(blob), repo, &id) < 0) {
    git_error_clear();
    return nullptr;
  }
  size = static_cast<std::size_t>(git_blob_rawsize(blob.get()));
  git_hashsig* made = nullptr;
  if (git_hashsig_create(&made, static_cast<const char*>(git_blob_rawcontent(blob.get())), size, option) < 0) {
    git_error_clear();
    return nullptr;
  }
  return HashSig(made);
}

// A working-tree file's signature as libgit2 makes it (`file_signature_of`).
HashSig file_signature_on_disk(const std::filesystem::path& path, git_hashsig_option_t option, std::size_t& size) {
  auto file = RegularFile::open(path);
  if (!file) return nullptr;
  size = static_cast<std::size_t>(file->size());
  return file_signature_of(*file, {}, option).sig;
}

// The signatures of the blobs `ids`, then of the working-tree files `paths`, made on threads,
// each with a repository handle of its own.
std::vector<HashSig> signatures(git_repository* repo, const std::vector<git_oid>& ids,
                                const std::vector<std::string>& paths, git_hashsig_option_t option,
                                std::size_t workers, std::vector<std::size_t>& sizes) {
  std::vector<HashSig> sigs(ids.size() + paths.size());
  sizes.assign(sigs.size(), 0);
  const char* worktree = git_repository_workdir(repo);
  // A file a filter driver cleans is compared as git stages it.
  const bool drivers = worktree != nullptr && defines_filter_drivers(repo);
  std::vector<std::optional<Repository>> handles(workers);
  const auto handle_of = [&](std::size_t worker) -> git_repository* {
    if (!handles[worker]) {
      auto opened = reopen_repository(repo);
      if (!opened) return nullptr;  // its pairs are compared by libgit2's own calls
      handles[worker] = std::move(opened.value());
    }
    return handles[worker]->get();
  };
  for_each_index_parallel(sigs.size(), workers, [&](std::size_t worker, std::size_t at) {
    if (at >= ids.size()) {
      if (worktree == nullptr) return;
      const std::string& path = paths[at - ids.size()];
      if (drivers) {
        git_repository* own = handle_of(worker);
        if (own == nullptr) return;
        auto cleaned = read_cleaned_if_driven(own, path);
        if (!cleaned) {
          git_error_clear();
          return;
        }
        if (*cleaned) {
          git_hashsig* made = nullptr;
          if (git_hashsig_create(&made, (*cleaned)->data(), (*cleaned)->size(), option) < 0) {
            git_error_clear();
            return;
          }
          sigs[at].reset(made);
          sizes[at] = (*cleaned)->size();
          return;
        }
      }
      sigs[at] = file_signature_on_disk(std::filesystem::path(worktree) / path, option, sizes[at]);
      return;
    }
    git_repository* own = handle_of(worker);
    if (own == nullptr) return;
    sigs[at] = blob_signature(own, ids[at], option, sizes[at]);
  });
  return sigs;
}

// libgit2 scores such a pair 0 without asking the metric; a pair left out is compared on request anyway.
bool sizes_far_apart(std::size_t a, std::size_t b) { return a > 127 && b > 127 && (a > b * 8 || b > a * 8); }

// Scores below `needed` are set to 0 where that is found sooner than the score itself.
void fill_scores(git_repository* repo, ScoreTable& table, git_hashsig_option_t option,
                 int needed) {
  const std::size_t rows = table.rows.ids.size(), columns = table.column_count();
  const std::size_t pairs = rows * columns;
  if (pairs < kMinPairsForThreads || pairs > kMaxPairsForThreads) return;
  const std::size_t workers = parallel_worker_count();
  if (workers < 2) return;
  std::vector<git_oid> ids = table.rows.ids;
  ids.insert(ids.end(), table.columns.ids.begin(), table.columns.ids.end());
  table.sigs = signatures(repo, ids, table.files.paths, option, workers, table.sizes);
  const std::vector<HashSig>& sigs = table.sigs;
  const std::vector<std::size_t>& sizes = table.sizes;
  std::vector<std::optional<SignatureHashes>> hashes(sigs.size());
  for_each_index_parallel(sigs.size(), workers,
                          [&](std::size_t, std::size_t at) { hashes[at] = signature_hashes(sigs[at].get()); });
  table.scores.assign(pairs, kNoScore);
  for_each_index_parallel(rows, workers, [&](std::size_t, std::size_t row) {
    const git_hashsig* source = sigs[row].get();
    if (source == nullptr) return;
    for (std::size_t column = 0; column < columns; ++column) {
      const git_hashsig* target = sigs[rows + column].get();
      if (target == nullptr || sizes_far_apart(sizes[row], sizes[rows + column])) continue;
      const auto& source_hashes = hashes[row];
      const auto& target_hashes = hashes[rows + column];
      int compared = 0;
      if (!source_hashes || !target_hashes) {
        compared = git_hashsig_compare(source, target);
      } else if (signature_score_ceiling(*source_hashes, *target_hashes) >= needed) {
        compared = compare_signature_hashes(*source_hashes, *target_hashes);
      }
      if (compared >= 0 && compared <= std::numeric_limits<std::int16_t>::max()) {
        table.scores[row * columns + column] = static_cast<std::int16_t>(compared);
      }
    }
  });
}

// libgit2's measure, as far as a search of these flags goes: renames alone, untracked files as
// targets or not, any whitespace rule.
constexpr std::uint32_t kPlainSearchFlags = GIT_DIFF_FIND_RENAMES | GIT_DIFF_FIND_FOR_UNTRACKED |
                                            GIT_DIFF_FIND_IGNORE_LEADING_WHITESPACE | GIT_DIFF_FIND_IGNORE_WHITESPACE |
                                            GIT_DIFF_FIND_DONT_IGNORE_WHITESPACE;
// libgit2's threshold when the options name none.
constexpr std::uint16_t kDefaultRenameThreshold = 50;

std::uint16_t rename_threshold(const git_diff_find_options& options) {
  return options.rename_threshold != 0 ? options.rename_threshold : kDefaultRenameThreshold;
}

// The least score that can make a rename: a pair below it never displaces a pair at or above it,
// so how far below does not change what is found. 0 for searches that use scores otherwise
// (copies, rewrites).
int score_needed(const git_diff_find_options& options) {
  return (options.flags & ~kPlainSearchFlags) != 0 ? 0 : rename_threshold(options);
}

bool valid_id(const git_diff_file& file) {
  return (file.flags & GIT_DIFF_FLAG_VALID_ID) != 0 && !git_oid_is_zero(&file.id);
}

// The files of a search that no other file scores at least the threshold with: libgit2 would
// compare each of them again (reading every such blob once more) and pair none. A pair below the
// threshold never decides which pairs above it are kept (it can only displace a pairing below it
// too), so leaving these files out finds the same renames with the same scores.
class Unpairable {
 public:
  Unpairable(git_diff* diff, const Metric& metric, const git_diff_find_options& options) : metric_(metric) {
    const std::size_t count = git_diff_num_deltas(diff);
    const ScoreTable& table = metric.table;
    if ((options.flags & GIT_DIFF_FIND_RENAMES) == 0 || (options.flags & ~kPlainSearchFlags) != 0) return;
    // A source left out would let libgit2 try another one in its place.
    if (options.rename_limit <= count) return;
    if (!metric.only_settled && table.scores.empty()) return;
    threshold_ = rename_threshold(options);
    const bool untracked_targets = (options.flags & GIT_DIFF_FIND_FOR_UNTRACKED) != 0;
    row_sizes_.resize(table.rows.ids.size());
    column_sizes_.resize(table.column_count());
    std::vector<git_diff_delta*> sources, targets;
    for (std::size_t index = 0; index < count; ++index) {
      auto* delta = const_cast<git_diff_delta*>(git_diff_get_delta(diff, index));
      if (is_blob_mode(delta->old_file.mode) && (delta->status == GIT_DELTA_DELETED || delta->status == GIT_DELTA_TYPECHANGE)) {
        if (metric.settled.holds(delta->old_file.path)) continue;
        const auto row = table.rows.find(delta->old_file.id);
        if (delta->status != GIT_DELTA_DELETED || !valid_id(delta->old_file) || (!row && !metric.only_settled)) return;
        if (row) row_sizes_[*row].push_back(delta->old_file.size);
        sources.push_back(delta);
      }
      if (!is_blob_mode(delta->new_file.mode) || !is_target_status(delta->status, untracked_targets)) continue;
      if (metric.settled.holds(delta->new_file.path)) continue;
      const auto column = delta->status == GIT_DELTA_ADDED && valid_id(delta->new_file) ? table.columns.find(delta->new_file.id)
                          : delta->status == GIT_DELTA_UNTRACKED ? table.file_column(delta->new_file.path)
                                                                 : std::nullopt;
      if (!column && !metric.only_settled) return;
      if (column) column_sizes_[*column].push_back(delta->new_file.size);
      targets.push_back(delta);
    }
    std::vector<bool> row_pairs(row_sizes_.size(), false), column_pairs(column_sizes_.size(), false);
    if (!metric.only_settled) {
      for (std::size_t row = 0; row < row_sizes_.size(); ++row) {
        for (std::size_t column = 0; column < column_sizes_.size(); ++column) {
          if (row_pairs[row] && column_pairs[column]) continue;
          if (!surely_below_threshold(row, column)) row_pairs[row] = column_pairs[column] = true;
        }
      }
    }
    // libgit2 scores files of one id 100 before it asks the metric.
    OidMap<bool> target_ids;
    for (const git_diff_delta* target : targets) {
      if (valid_id(target->new_file)) target_ids.try_emplace(target->new_file.id, true);
    }
    OidMap<bool> source_ids;
    for (git_diff_delta* source : sources) {
      const auto row = table.rows.find(source->old_file.id);
      if ((row && row_pairs[*row]) || target_ids.contains(source->old_file.id)) continue;
      deltas_.push_back(source);
    }
    for (const git_diff_delta* source : sources) source_ids.try_emplace(source->old_file.id, true);
    for (git_diff_delta* target : targets) {
      const auto column = target->status == GIT_DELTA_UNTRACKED ? table.file_column(target->new_file.path)
                                                                : table.columns.find(target->new_file.id);
      if ((column && column_pairs[*column]) || (valid_id(target->new_file) && source_ids.contains(target->new_file.id))) {
        continue;
      }
      deltas_.push_back(target);
    }
  }

  const std::vector<git_diff_delta*>& deltas() const { return deltas_; }

 private:
  // libgit2's targets: anything new or changed whole, untracked files when asked for.
  static bool is_target_status(git_delta_t status, bool untracked_targets) {
    switch (status) {
      case GIT_DELTA_UNMODIFIED:
      case GIT_DELTA_DELETED:
      case GIT_DELTA_IGNORED:
      case GIT_DELTA_CONFLICTED:
      case GIT_DELTA_MODIFIED:
        return false;
      case GIT_DELTA_UNTRACKED:
        return untracked_targets;
      default:
        return true;
    }
  }

  // The score of the pair is known to be below the threshold, or libgit2 asks for none: the
  // sizes are far apart, by every size libgit2 may hold for either side then (a delta's own, or
  // the one of the bytes it reads).
  bool surely_below_threshold(std::size_t row, std::size_t column) const {
    const ScoreTable& table = metric_.table;
    if (auto score = table.score(row, column)) return *score < threshold_;
    const std::size_t rows = table.rows.ids.size();
    if (table.sigs[row] == nullptr || table.sigs[rows + column] == nullptr) return false;
    auto far_apart = [&](std::uint64_t source) {
      if (!sizes_far_apart(source, table.sizes[rows + column])) return false;
      return std::all_of(column_sizes_[column].begin(), column_sizes_[column].end(),
                         [&](std::uint64_t target) { return sizes_far_apart(source, target); });
    };
    return far_apart(table.sizes[row]) && std::all_of(row_sizes_[row].begin(), row_sizes_[row].end(), far_apart);
  }

  const Metric& metric_;
  std::uint16_t threshold_ = kDefaultRenameThreshold;
  std::vector<std::vector<std::uint64_t>> row_sizes_;     // each row's deltas' sizes
  std::vector<std::vector<std::uint64_t>> column_sizes_;  // each column's deltas' sizes
  std::vector<git_diff_delta*> deltas_;
};

}  // namespace

FileSignature file_signature_of(const RegularFile& file, std::string_view bytes, git_hashsig_option_t option) {
  FileSignature made;
  git_hashsig* sig = nullptr;
  if (!bytes.empty() && bytes.size() == file.size() && bytes.size() <= kLibgit2FileReadSize) {
    // One read of libgit2's holds the whole file: the signature of these very bytes.
    if (git_hashsig_create(&sig, bytes.data(), bytes.size(), option) < 0) {
      git_error_clear();
      return made;
    }
  } else {
    const std::string opened = "/proc/self/fd/" + std::to_string(file.fd());
    if (git_hashsig_create_fromfile(&sig, opened.c_str(), option) < 0) {
      git_error_clear();
      return made;
    }
  }
  made.sig.reset(sig);
  made.size = static_cast<std::size_t>(file.size());
  return made;
}

git_hashsig_option_t rename_signature_option(std::uint32_t flags) {
  int whitespace = GIT_HASHSIG_SMART_WHITESPACE;
  if ((flags & GIT_DIFF_FIND_IGNORE_WHITESPACE) != 0) whitespace = GIT_HASHSIG_IGNORE_WHITESPACE;
  else if ((flags & GIT_DIFF_FIND_DONT_IGNORE_WHITESPACE) != 0) whitespace = GIT_HASHSIG_NORMAL;
  return static_cast<git_hashsig_option_t>(whitespace | GIT_HASHSIG_ALLOW_SMALL_FILES);
}

GitStatus find_similar_over_threads(git_repository* repo, git_diff* diff, git_diff_find_options options,
                                    const SettledRenames& settled, bool only_settled) {
  Metric metric{rename_signature_option(options.flags), {}, Settled(settled), only_settled};
  // Untracked files are the search's targets only when asked for, read from the working tree.
  const bool untracked_targets = (options.flags & GIT_DIFF_FIND_FOR_UNTRACKED) != 0;
  const std::size_t count = git_diff_num_deltas(diff);
  for (std::size_t index = 0; index < count; ++index) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (delta->status == GIT_DELTA_DELETED && !metric.settled.holds(delta->old_file.path)) {
      metric.table.rows.add(delta->old_file);
    }
    if (delta->status == GIT_DELTA_ADDED && !metric.settled.holds(delta->new_file.path)) {
      metric.table.columns.add(delta->new_file);
    }
    if (untracked_targets && delta->status == GIT_DELTA_UNTRACKED && !metric.settled.holds(delta->new_file.path)) {
      metric.table.files.add(delta->new_file);
    }
  }
  if (!only_settled) fill_scores(repo, metric.table, metric.option, score_needed(options));
  const ModesHidden out_of_search(diff, Unpairable(diff, metric, options).deltas());

  git_diff_similarity_metric callbacks{};
  callbacks.file_signature = file_signature;
  callbacks.buffer_signature = buffer_signature;
  callbacks.free_signature = free_signature;
  callbacks.similarity = similarity;
  callbacks.payload = &metric;
  options.metric = &callbacks;
  return check(git_diff_find_similar(diff, &options));
}

}  // namespace tolv::git
