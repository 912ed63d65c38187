#include "git/changes/rename_limit.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/changes/nested_repository.h"
#include "git/changes/rename_scores.h"
#include "git/core/oid_table.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

// git pairs files of one unique name when they are at least this similar: halfway between its
// rename threshold (50) and identical.
constexpr int kSameNameScore = 75;

bool is_rename_candidate_mode(std::uint16_t mode) { return (mode & 0170000) == 0100000 || mode == GIT_FILEMODE_LINK; }

std::string_view base_name(const char* path) {
  const std::string_view text(path);
  const auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// A file the search could pair: a deleted file's old side or an added (or untracked) file's new side.
struct Candidate {
  const git_diff_file* file;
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
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (delta->status == GIT_DELTA_DELETED && is_rename_candidate_mode(delta->old_file.mode)) {
      found.sources.push_back({&delta->old_file, {}});
    }
    const bool target = delta->status == GIT_DELTA_ADDED || (untracked_targets && delta->status == GIT_DELTA_UNTRACKED);
    if (target && is_rename_candidate_mode(delta->new_file.mode)) found.targets.push_back({&delta->new_file, {}});
  }
  return found;
}

std::optional<git_oid> known_id(const git_diff_file& file) {
  if ((file.flags & GIT_DIFF_FLAG_VALID_ID) == 0 || git_oid_is_zero(&file.id)) return std::nullopt;
  return file.id;
}

// Where the bytes of a side come from: its blob, or the working tree's file.
class Contents {
 public:
  Contents(git_repository* repo, bool targets_in_worktree)
      : repo_(repo), worktree_(targets_in_worktree ? git_repository_workdir(repo) : nullptr) {}

  std::optional<std::string> of(const Candidate& candidate, bool target) const {
    const git_diff_file& file = *candidate.file;
    if (target && worktree_ != nullptr) {
      if (file.mode == GIT_FILEMODE_LINK) return std::nullopt;
      return read_file_bytes(std::filesystem::path(worktree_) / file.path);
    }
    if (!candidate.id) return std::nullopt;
    Blob blob;
    if (git_blob_lookup(out(blob), repo_, &*candidate.id) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                       static_cast<std::size_t>(git_blob_rawsize(blob.get())));
  }

  // The working-tree files' ids, as the blobs they would be written as.
  void fill_target_ids(std::vector<Candidate>& targets) const {
    for (auto& target : targets) {
      target.id = known_id(*target.file);
      if (target.id || worktree_ == nullptr) continue;
      auto bytes = of(target, true);
      if (!bytes) continue;
      git_oid id;
      if (git_odb_hash(&id, bytes->data(), bytes->size(), GIT_OBJECT_BLOB) == 0) target.id = id;
    }
  }

 private:
  git_repository* repo_;
  const char* worktree_;
};

// The renames of identical content git finds first: each target takes an unused source of its
// id, one of its own name when there is one.
void pair_identical(Candidates& files, SettledRenames& pairs) {
  OidMap<std::vector<std::size_t>> sources_by_id;
  for (std::size_t at = 0; at < files.sources.size(); ++at) {
    if (files.sources[at].id) sources_by_id[*files.sources[at].id].push_back(at);
  }
  for (auto& target : files.targets) {
    if (!target.id) continue;
    const auto found = sources_by_id.find(*target.id);
    if (found == sources_by_id.end()) continue;
    Candidate* best = nullptr;
    for (std::size_t at : found->second) {
      Candidate& source = files.sources[at];
      if (source.used || (source.file->mode == GIT_FILEMODE_LINK) != (target.file->mode == GIT_FILEMODE_LINK)) continue;
      if (best == nullptr || base_name(source.file->path) == base_name(target.file->path)) best = &source;
      if (base_name(best->file->path) == base_name(target.file->path)) break;
    }
    if (best == nullptr) continue;
    best->used = target.used = true;
    pairs.emplace(best->file->path, std::make_pair(std::string(target.file->path), 100));
  }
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

std::optional<int> similarity_of(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                 git_hashsig_option_t option) {
  if (!a || !b) return std::nullopt;
  git_hashsig* made_a = nullptr;
  git_hashsig* made_b = nullptr;
  if (git_hashsig_create(&made_a, a->data(), a->size(), option) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  HashSig sig_a(made_a);
  if (git_hashsig_create(&made_b, b->data(), b->size(), option) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  HashSig sig_b(made_b);
  const int score = git_hashsig_compare(sig_a.get(), sig_b.get());
  if (score < 0) git_error_clear();
  return score < 0 ? std::nullopt : std::optional<int>(score);
}

// Then the renames git finds by file name: a source and a target whose name is unique among the
// files left on each side, similar enough. Answers whether there was one.
bool pair_same_names(Candidates& files, const Contents& contents, git_hashsig_option_t option, SettledRenames& pairs) {
  bool found = false;
  const auto sources = unique_names(files.sources);
  const auto targets = unique_names(files.targets);
  for (const auto& [name, source_at] : sources) {
    const auto target_at = targets.find(name);
    if (!source_at || target_at == targets.end() || !target_at->second) continue;
    Candidate& source = files.sources[*source_at];
    Candidate& target = files.targets[*target_at->second];
    const auto score = similarity_of(contents.of(source, false), contents.of(target, true), option);
    if (!score || *score < kSameNameScore) continue;
    source.used = target.used = true;
    pairs.emplace(source.file->path, std::make_pair(std::string(target.file->path), *score));
    found = true;
  }
  return found;
}

// Above the limit: the renames settled and no others.
GitStatus keep_settled_renames(git_repository* repo, git_diff* diff, git_diff_find_options options,
                               const SettledRenames& settled, bool by_name, bool ids_from_diff) {
  // Every id was the diff's own and none is shared: libgit2 would compare every pair to find nothing.
  if (settled.empty() && ids_from_diff) return ok_unit;
  if (!by_name) {
    options.flags |= GIT_DIFF_FIND_EXACT_MATCH_ONLY;
    return check(git_diff_find_similar(diff, &options));
  }
  // libgit2 scores identical blobs itself, but not a working-tree file whose id it has not computed.
  return find_similar_over_threads(repo, diff, options, settled, true);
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

GitResult<int> read_rename_limit(git_repository* repo) {
  Config config;
  if (auto opened = check(git_repository_config(out(config), repo)); !opened) return fail(opened.error());
  std::int32_t limit = 0;
  const int rc = git_config_get_int32(&limit, config.get(), "diff.renameLimit");
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return kDefaultRenameLimit;
  }
  if (auto read = check(rc); !read) return fail(read.error());
  return limit;
}

GitStatus find_renames_within_limit(git_repository* repo, git_diff* diff, git_diff_find_options options) {
  // libgit2 would try only so many sources per target; git's bound is the one below.
  options.rename_limit = git_diff_num_deltas(diff) + 1;
  const bool untracked_targets = (options.flags & GIT_DIFF_FIND_FOR_UNTRACKED) != 0;
  const TypechangesHidden typechanges(diff, untracked_targets ? git_repository_workdir(repo) : nullptr);
  Candidates files = candidates_of(diff, untracked_targets);
  if (files.sources.empty() || files.targets.empty()) return find_similar_over_threads(repo, diff, options);

  const Contents contents(repo, untracked_targets);
  for (auto& source : files.sources) source.id = known_id(*source.file);
  contents.fill_target_ids(files.targets);
  SettledRenames settled;
  pair_identical(files, settled);
  const bool by_name = pair_same_names(files, contents, rename_signature_option(options.flags), settled);
  auto limit = read_rename_limit(repo);
  if (!limit) return fail(limit.error());
  if (within_limit(files.sources.size() - settled.size(), files.targets.size() - settled.size(), *limit)) {
    return find_similar_over_threads(repo, diff, options, settled);
  }
  return keep_settled_renames(repo, diff, options, settled, by_name, !untracked_targets);
}

}  // namespace tolv::git
