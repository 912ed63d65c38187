#pragma once
// The transfer of a submodule's first clone, made before the update takes its write turn. libgit2
// clones a submodule and checks it out in one call; left alone it would hold the repository's
// writers for the whole download. Instead the objects the clone will want are fetched first,
// holding no lock, into a folder of their own in the Git directory; under the turn they are moved
// into the module's Git directory just before libgit2 clones there, so that clone finds every
// object present, downloads nothing and only writes references, configuration and files.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "git/core/session.h"

namespace tolv::git {

class StagedFirstClones {
 public:
  StagedFirstClones() = default;
  StagedFirstClones(StagedFirstClones&& other) noexcept;
  StagedFirstClones& operator=(StagedFirstClones&& other) noexcept;
  StagedFirstClones(const StagedFirstClones&) = delete;
  StagedFirstClones& operator=(const StagedFirstClones&) = delete;
  // Removes the staged objects that were not placed.
  ~StagedFirstClones();

  // Under the write turn, before the update clones `submodule` of `repo`: moves the objects
  // staged for it into the module's Git directory, when that directory still does not exist and
  // the URL the clone will use is the one they were fetched from. Otherwise the clone transfers
  // as it would have.
  void place(git_repository* repo, git_submodule* submodule);

  std::size_t size() const { return staged_.size(); }

 private:
  friend GitResult<StagedFirstClones> stage_first_clones(git_repository*, const std::optional<std::string>&, bool,
                                                         const std::optional<NetworkToken>&);
  struct Staged {
    std::string path;  // the submodule's path, as libgit2 reports it
    std::string url;
    std::filesystem::path folder;  // a bare repository holding the fetched objects
  };
  void clear();
  std::vector<Staged> staged_;
  bool init_ = true;
};

// Fetches, holding no lock, the objects of each submodule the request covers (`filter`: one path,
// none: all) that the update would clone: not cloned in its folder, no module Git directory yet,
// and a URL that is not a local folder (those are linked, not transferred). `init` as the update's:
// without it a submodule whose URL is not configured is not cloned. Staging folders that a killed
// process left are removed first.
GitResult<StagedFirstClones> stage_first_clones(git_repository* repo, const std::optional<std::string>& filter,
                                                bool init, const std::optional<NetworkToken>& token);

}  // namespace tolv::git
