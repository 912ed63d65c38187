#include "git/history/commit_graph.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "git/history/branch_iteration.h"
#include "git/core/repository_open.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

struct OidHash {
  std::size_t operator()(const git_oid& id) const {
    std::size_t value = 0;
    std::copy_n(id.id, sizeof(value), reinterpret_cast<unsigned char*>(&value));
    return value;
  }
};
struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }
};
using Decorations = std::unordered_map<git_oid, std::vector<std::string>, OidHash, OidEqual>;

bool head_missing(int rc) { return rc == GIT_ENOTFOUND || rc == GIT_EUNBORNBRANCH; }

// Branches of a kind with a direct target; a symbolic remote reference (origin/HEAD) has none.
template <class Visit>
GitStatus for_each_branch(git_repository* repo, git_branch_t kind, Visit&& visit) {
  return visit_branches(repo, kind, true, [&](git_reference* branch) -> GitStatus {
    const git_oid* target = git_reference_target(branch);
    if (target == nullptr) return ok_unit;
    return visit(branch, *target);
  });
}

GitStatus push_branch_tips(git_repository* repo, git_revwalk* walk, git_branch_t kind) {
  return for_each_branch(repo, kind, [&](git_reference*, const git_oid& target) {
    return check(git_revwalk_push(walk, &target));
  });
}

GitStatus add_branch_names(git_repository* repo, git_branch_t kind, Decorations& table) {
  return for_each_branch(repo, kind, [&](git_reference* branch, const git_oid& target) -> GitStatus {
    const char* name = nullptr;
    if (git_branch_name(&name, branch) == 0 && is_valid_utf8(name)) table[target].emplace_back(name);
    return ok_unit;
  });
}

GitStatus push_tags(git_repository* repo, git_revwalk* walk, Decorations& table) {
  StrArray names;
  if (git_tag_list(names.get(), repo) < 0) return ok_unit;
  for (const auto& name : names.strings()) {
    if (!is_valid_utf8(name)) continue;
    Object object;
    if (git_revparse_single(out(object), repo, ("refs/tags/" + name).c_str()) < 0) continue;
    Object peeled;
    if (git_object_peel(out(peeled), object.get(), GIT_OBJECT_COMMIT) < 0) continue;
    const git_oid* id = git_object_id(peeled.get());
    if (auto st = check(git_revwalk_push(walk, id)); !st) return fail(st.error());
    table[*id].push_back(name);
  }
  return ok_unit;
}

std::vector<std::string> names_of(const Decorations& table, const git_oid& id) {
  auto found = table.find(id);
  return found == table.end() ? std::vector<std::string>{} : found->second;
}

}  // namespace

GitResult<std::vector<CommitNode>> walk_commit_graph(const std::filesystem::path& repo_path,
                                                     std::optional<std::uint64_t> offset,
                                                     const std::optional<std::string>& after_hash,
                                                     std::uint64_t limit) {
  std::vector<CommitNode> page;
  if (limit == 0) return page;
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  git_repository* raw = repo->get();

  Revwalk walk;
  if (auto st = check(git_revwalk_new(out(walk), raw)); !st) return fail(st.error());
  if (auto st = check(git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME)); !st) {
    return fail(st.error());
  }

  std::optional<git_oid> head_commit;
  bool has_head = false;
  {
    Reference head;
    const int rc = git_repository_head(out(head), raw);
    if (rc < 0 && !head_missing(rc)) return fail(GitError::from_libgit2(rc));
    has_head = rc >= 0;
    if (has_head && git_reference_target(head.get()) != nullptr) head_commit = *git_reference_target(head.get());
  }

  if (auto st = push_branch_tips(raw, walk.get(), GIT_BRANCH_LOCAL); !st) return fail(st.error());
  if (auto st = push_branch_tips(raw, walk.get(), GIT_BRANCH_REMOTE); !st) return fail(st.error());
  // An unborn HEAD is not pushed: libgit2 1.5 reports it with the generic code.
  if (const int rc = has_head ? git_revwalk_push_head(walk.get()) : 0; rc < 0 && !head_missing(rc)) {
    return fail(GitError::from_libgit2(rc));
  }

  Decorations branches;
  if (auto st = add_branch_names(raw, GIT_BRANCH_LOCAL, branches); !st) return fail(st.error());
  if (auto st = add_branch_names(raw, GIT_BRANCH_REMOTE, branches); !st) return fail(st.error());
  Decorations tags;
  if (auto st = push_tags(raw, walk.get(), tags); !st) return fail(st.error());
  for (auto* table : {&branches, &tags}) {
    for (auto& [id, names] : *table) std::sort(names.begin(), names.end());
  }

  const std::uint64_t page_size = std::min(limit, kMaxCommitGraphPage);
  page.reserve(page_size);
  bool started = !after_hash.has_value();
  std::uint64_t skipped = 0;
  git_oid id;
  while (true) {
    const int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return fail(GitError::from_libgit2(rc));
    if (!started) {
      started = oid_to_hex(id) == *after_hash;
      continue;
    }
    if (offset && skipped < *offset) {
      ++skipped;
      continue;
    }
    if (page.size() >= page_size) return page;
    Commit commit;
    if (auto st = check(git_commit_lookup(out(commit), raw, &id)); !st) return fail(st.error());
    CommitNode node = commit_node(commit.get());
    node.branches = names_of(branches, id);
    node.tags = names_of(tags, id);
    node.is_head = head_commit && git_oid_equal(&*head_commit, &id) != 0;
    page.push_back(std::move(node));
  }
  if (!started) return fail(GitError::generic("History changed while loading older commits; reload the graph and try again"));
  return page;
}

}  // namespace tolv::git
