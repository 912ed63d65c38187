#include "git/history/commit_graph.h"

#include <algorithm>
#include <memory>
#include <span>

#include "concurrency/parallel_indexes.h"
#include "git/history/commit_graph_layers.h"
#include "git/history/graph_walk_order.h"
#include "git/core/libgit2_setting_hold.h"
#include "git/core/repository_open.h"
#include "platform/memory_release.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

// Fewer commits than this in a page are read on the calling thread alone.
constexpr std::size_t kPageCommitsPerWorker = 64;
// Threads parsing one page's commits from their texts at most.
constexpr std::size_t kPageReadWorkers = 4;
// The texts of a page's commits read from the packs at most; commits beyond are read from the
// packs by the threads.
constexpr std::size_t kMaxPageCommitTextBytes = 64u << 20;

bool head_missing(int rc) { return rc == GIT_ENOTFOUND || rc == GIT_EUNBORNBRANCH; }

// What libgit2's walker does with a pushed id: the commit it peels to, or the push's error.
GitResult<git_oid> peel_tip(git_repository* repo, const git_oid& id) {
  Object object;
  if (const int rc = git_object_lookup(out(object), repo, &id, GIT_OBJECT_ANY); rc < 0) {
    return fail(GitError::from_libgit2(rc));
  }
  Object peeled;
  const int rc = git_object_peel(out(peeled), object.get(), GIT_OBJECT_COMMIT);
  if (rc == GIT_ENOTFOUND || rc == GIT_EINVALIDSPEC || rc == GIT_EPEEL) {
    git_error_set_str(GIT_ERROR_INVALID, "object is not a committish");
    return fail(GitError::from_libgit2(rc));
  }
  if (rc < 0) return fail(GitError::from_libgit2(rc));
  return *git_object_id(peeled.get());
}

std::vector<std::string> names_of(const Decorations& table, const git_oid& id) {
  auto found = table.find(id);
  return found == table.end() ? std::vector<std::string>{} : found->second;
}

std::filesystem::path objects_dir(git_repository* repo) {
  return std::filesystem::path(git_repository_commondir(repo)) / "objects";
}

// Where the walk reads parents and times: the commit-graph file (kept in `kept_file` when given)
// and the objects, or the objects alone.
struct GraphSource {
  bool use_file = true;
  KeptCommitGraphSlot* kept_file = nullptr;
};

// The walk of the references `refs` name, whatever they name by now.
GitResult<KeptGraphWalk> walk_all(git_repository* repo, const std::filesystem::path& repo_path, GraphSource source,
                                  const RefSnapshot& refs) {
  // The walk reads commits from all over the packs (tags and tips too, before it).
  const Libgit2SettingHold bounded_windows(Libgit2Setting::small_pack_windows);
  auto tips = graph_tips_of(repo, refs);
  if (!tips) return fail(tips.error());
  const std::shared_ptr<const CommitGraphLayers> graph =
      source.use_file ? current_commit_graph(objects_dir(repo), source.kept_file) : nullptr;
  bool damaged = false;
  auto texts = std::make_shared<CommitTexts>(kMaxKeptCommitTextBytes);
  auto order = graph_walk_order(repo, graph.get(), tips->pushes, &damaged, texts.get());
  // The walk's tables of every commit are freed: handed back now rather than once the program
  // goes quiet, since the page that shows the walk comes next.
  platform::release_free_memory();
  if (!order) return fail(order.error());
  if (damaged) refuse_kept_commit_graph(objects_dir(repo), source.kept_file, "is damaged");
  KeptGraphWalk walk{repo_path, refs, std::move(*order), std::move(tips->branches), std::move(tips->tags),
                     tips->head_commit, graph != nullptr && !damaged, std::nullopt};
  if (texts->size() > 0) {
    texts->finish();
    *walk.texts->lock() = std::move(texts);
  }
  return walk;
}

// The kept walk when the references are still those it was made from, else a new one (kept in
// turn when the packs did not change while it was made). A walk is made from one reading of the
// references, the one it is kept under: references that move while it is made, even away and
// back, never leave a walk kept under a snapshot it was not made from.
GitResult<std::shared_ptr<const KeptGraphWalk>> current_walk(git_repository* repo,
                                                             const std::filesystem::path& repo_path,
                                                             KeptGraphWalkSlot* kept, GraphSource source) {
  auto refs = read_ref_snapshot(repo);
  if (!refs) return fail(refs.error());
  const auto packs_before = packs_changed_time(repo);
  if (kept != nullptr) {
    auto slot = kept->lock();
    if (packs_before && *slot && (*slot)->repo_path == repo_path && (*slot)->snapshot == *refs &&
        (*slot)->packs_changed == packs_before) {
      return *slot;
    }
    slot->reset();
  }
  auto walk = walk_all(repo, repo_path, source, *refs);
  if (!walk) return fail(walk.error());
  auto made = std::make_shared<KeptGraphWalk>(std::move(*walk));
  if (kept != nullptr) {
    auto slot = kept->lock();
    slot->reset();
    if (packs_before && made->order.size() <= kMaxKeptWalkCommits && packs_changed_time(repo) == packs_before) {
      made->packs_changed = packs_before;
      *slot = made;
    }
  }
  return std::shared_ptr<const KeptGraphWalk>(std::move(made));
}

// The walk position `after_hash` names (40 lower-case digits, as the walk writes ids), if any.
std::optional<std::size_t> position_after(const std::vector<git_oid>& order, const std::string& after_hash) {
  if (after_hash.size() != GIT_OID_HEXSZ ||
      !std::all_of(after_hash.begin(), after_hash.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  git_oid id;
  if (git_oid_fromstrn(&id, after_hash.data(), GIT_OID_HEXSZ) < 0) return std::nullopt;
  for (std::size_t at = 0; at < order.size(); ++at) {
    if (git_oid_equal(&order[at], &id)) return at + 1;
  }
  return std::nullopt;
}

// One page of the current walk. A commit the objects lack in a walk that took parents from the
// commit-graph file means the file names an unknown parent: the file is dropped and the objects
// walked instead.
GitResult<std::vector<CommitNode>> page_of_walk(git_repository* raw, const std::filesystem::path& repo_path,
                                                std::optional<std::uint64_t> offset,
                                                const std::optional<std::string>& after_hash, std::uint64_t limit,
                                                KeptGraphWalkSlot* kept, GraphSource source) {
  std::vector<CommitNode> page;
  auto walk = current_walk(raw, repo_path, kept, source);
  if (!walk) return fail(walk.error());
  const KeptGraphWalk& all = **walk;

  std::size_t start = 0;
  if (after_hash) {
    auto after = position_after(all.order, *after_hash);
    if (!after) {
      return fail(GitError::generic("History changed while loading older commits; reload the graph and try again"));
    }
    start = *after;
  }
  if (offset) start += static_cast<std::size_t>(std::min<std::uint64_t>(*offset, all.order.size()));
  const std::size_t end = std::min(all.order.size(), start + static_cast<std::size_t>(std::min(limit, kMaxCommitGraphPage)));
  if (start >= end) return page;
  // The page's commits are parsed over threads, each with a handle of its own, in runs of neighbours.
  const std::size_t count = end - start;
  std::vector<CommitNode> nodes(count);
  std::vector<int> errors(count, 0);
  const std::size_t workers =
      std::min({parallel_worker_count(), kPageReadWorkers, count / kPageCommitsPerWorker + 1});
  // The kept walk keeps the packs open between pages: only a few small windows of them stay mapped.
  const Libgit2SettingHold bounded_windows(Libgit2Setting::small_pack_windows);
  // Each commit is read once: the handles keep none of them in their caches.
  const Libgit2SettingHold uncached(Libgit2Setting::object_cache_off);
  const std::size_t runs = workers > 1 ? workers * 4 : 1;
  // Commits the walk kept are parsed from its texts rather than read from the packs again; the
  // others (a walk that read the commit-graph file, texts given up or beyond their budget) are
  // read from the packs here, in one pass, and the threads parse them all from texts.
  const KeptCommitTexts texts = *all.texts->lock();
  const std::span<const git_oid> page_ids(all.order.data() + start, count);
  const KeptCommitTexts read_now = read_missing_commit_texts(raw, page_ids, texts.get(), kMaxPageCommitTextBytes);
  auto read_kept_texts = [&](git_repository* repo) {
    for (const KeptCommitTexts& source : {texts, read_now}) {
      if (source && !read_commits_from_texts(repo, source)) git_error_clear();
    }
  };
  read_kept_texts(raw);
  std::vector<std::optional<Repository>> handles(workers);
  std::vector<char> done(runs, 0);  // one writer per run
  auto read_run = [&](git_repository* own, std::size_t run) {
    for (std::size_t at = count * run / runs, last = count * (run + 1) / runs; at < last; ++at) {
      Commit commit;
      if (const int rc = git_commit_lookup(out(commit), own, &all.order[start + at]); rc < 0) {
        errors[at] = rc;
        git_error_clear();
        continue;
      }
      nodes[at] = commit_node(commit.get());
    }
    done[run] = 1;
  };
  for_each_index_parallel(runs, workers, [&](std::size_t worker, std::size_t run) {
    if (worker == 0) return read_run(raw, run);
    if (!handles[worker]) {
      if (auto opened = reopen_repository(raw)) {
        handles[worker] = std::move(opened.value());
        read_kept_texts(handles[worker]->get());
      }
    }
    if (handles[worker]) read_run(handles[worker]->get(), run);
  });
  // Runs of a thread that could not open a handle of its own: on the calling thread.
  for (std::size_t run = 0; run < runs; ++run) {
    if (!done[run]) read_run(raw, run);
  }
  page.reserve(count);
  for (std::size_t at = 0; at < count; ++at) {
    const git_oid& id = all.order[start + at];
    if (errors[at] != 0) {
      // The first failure in the page's order, read again here for its message.
      Commit commit;
      const int rc = git_commit_lookup(out(commit), raw, &id);
      if (rc >= 0) {
        nodes[at] = commit_node(commit.get());
      } else if (rc != GIT_ENOTFOUND || !all.used_graph_file || !source.use_file) {
        return fail(GitError::from_libgit2(rc));
      } else {
        refuse_kept_commit_graph(objects_dir(raw), source.kept_file, "names a commit the objects do not hold");
        if (kept != nullptr) kept->lock()->reset();
        return page_of_walk(raw, repo_path, offset, after_hash, limit, kept, {false, source.kept_file});
      }
    }
    CommitNode& node = nodes[at];
    node.branches = names_of(all.branches, id);
    node.tags = names_of(all.tags, id);
    node.is_head = all.head_commit && git_oid_equal(&*all.head_commit, &id) != 0;
    page.push_back(std::move(node));
  }
  return page;
}

}  // namespace

GitResult<GraphTips> graph_tips_of(git_repository* repo, const RefSnapshot& refs) {
  constexpr std::string_view kHeads = "refs/heads/", kRemotes = "refs/remotes/", kTags = "refs/tags/";
  GraphTips tips;
  // Branches first, local then remote, then HEAD, then the tags, as libgit2's walker is given them.
  for (const std::string_view kind : {kHeads, kRemotes}) {
    for (const auto& [name, target] : refs.refs) {
      git_oid id;
      // A symbolic remote reference (origin/HEAD) is no tip of its own.
      if (!name.starts_with(kind) || git_oid_fromstrn(&id, target.data(), target.size()) < 0) continue;
      auto tip = peel_tip(repo, id);
      if (!tip) return fail(tip.error());
      tips.pushes.push_back(*tip);
      const std::string shown = name.substr(kind == kHeads ? kHeads.size() : kRemotes.size());
      if (is_valid_utf8(shown)) tips.branches[id].push_back(shown);
    }
  }
  // HEAD's text is its target, then the commit it resolves to, if any.
  const std::size_t space = refs.head.rfind(' ');
  git_oid head_id;
  if (space != std::string::npos &&
      git_oid_fromstrn(&head_id, refs.head.data() + space + 1, refs.head.size() - space - 1) == 0) {
    tips.head_commit = head_id;
    auto tip = peel_tip(repo, head_id);
    if (tip) {
      tips.pushes.push_back(*tip);
    } else if (!head_missing(tip.error().code)) {
      return fail(tip.error());
    }
  }
  for (const auto& [name, target] : refs.refs) {
    git_oid id;
    if (!name.starts_with(kTags) || git_oid_fromstrn(&id, target.data(), target.size()) < 0) continue;
    const std::string shown = name.substr(kTags.size());
    if (!is_valid_utf8(shown)) continue;
    auto tip = peel_tip(repo, id);
    if (!tip) continue;
    tips.pushes.push_back(*tip);
    tips.tags[*tip].push_back(shown);
  }
  for (auto* table : {&tips.branches, &tips.tags}) {
    for (auto& [id, names] : *table) std::sort(names.begin(), names.end());
  }
  return tips;
}

GitResult<std::vector<CommitNode>> walk_commit_graph(const std::filesystem::path& repo_path,
                                                     std::optional<std::uint64_t> offset,
                                                     const std::optional<std::string>& after_hash,
                                                     std::uint64_t limit, KeptGraphWalkSlot* kept,
                                                     KeptCommitGraphSlot* kept_file) {
  std::vector<CommitNode> page;
  if (limit == 0) return page;
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  git_repository* raw = repo->get();
  return page_of_walk(raw, repo_path, offset, after_hash, limit, kept, {true, kept_file});
}

}  // namespace tolv::git