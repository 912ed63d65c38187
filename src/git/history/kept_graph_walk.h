#pragma once
// The commit graph's walk of one reference snapshot, kept between pages of the active repository
// so that a later page costs only its own rows. Any change of a branch, remote-tracking branch,
// tag or HEAD makes a new snapshot, and with it a new walk.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "concurrency/locked.h"
#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "git/core/oid_table.h"
#include "git/history/commit_texts.h"

namespace tolv::git {

// Names and targets of every branch, remote-tracking branch and tag, and where HEAD points.
struct RefSnapshot {
  std::vector<std::pair<std::string, std::string>> refs;  // sorted by name
  std::string head;
  bool operator==(const RefSnapshot&) const = default;
};

using Decorations = OidMap<std::vector<std::string>>;

struct KeptGraphWalk {
  std::filesystem::path repo_path;
  RefSnapshot snapshot;
  std::vector<git_oid> order;  // the whole walk
  Decorations branches;
  Decorations tags;
  std::optional<git_oid> head_commit;
  bool used_graph_file = false;  // parents and times came in part from the commit-graph file
  // The pack folder's change time the walk was made at: a walk whose packs changed is made anew.
  // The packs themselves stay open between pages as between any commands (`kept_packs.h`), and
  // go when the program goes quiet.
  std::optional<std::filesystem::file_time_type> packs_changed;
  // The commit texts the walk read, for its pages; given up when the program goes quiet
  // (`drop_kept_commit_texts`), after which pages read the commits from the packs again.
  std::shared_ptr<Mutex<KeptCommitTexts>> texts = std::make_shared<Mutex<KeptCommitTexts>>();
};

// When the repository's pack folder last changed; none when it cannot be read.
std::optional<std::filesystem::file_time_type> packs_changed_time(git_repository* repo);

// A walk longer than this is not kept (its ids alone take 20 bytes a commit).
inline constexpr std::size_t kMaxKeptWalkCommits = 2'000'000;

// Commit texts kept with a walk at most: the whole history of most repositories.
inline constexpr std::size_t kMaxKeptCommitTextBytes = 128u << 20;

using KeptGraphWalkSlot = Mutex<std::shared_ptr<const KeptGraphWalk>>;

// Lets go of the commit texts the kept walk holds; the walk itself stays.
void drop_kept_commit_texts(KeptGraphWalkSlot& slot);

// The snapshot of the repository's references (one that cannot be read left out); HEAD's text is
// its target, then the commit it resolves to, if any.
GitResult<RefSnapshot> read_ref_snapshot(git_repository* repo);

}  // namespace tolv::git
