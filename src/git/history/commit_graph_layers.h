#pragma once
// The repository's commit-graph as a walk reads it: the single file objects/info/commit-graph, or
// else the split chain objects/info/commit-graphs/commit-graph-chain, whose lines name its layers
// graph-<id>.graph from the lowest up. Positions run on from one layer to the next, so that a
// position names one commit of the whole graph. A chain is taken whole or not at all: a layer
// missing, damaged, or other than the chain names sets the whole chain aside, as does damage found
// later on the way.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "concurrency/locked.h"
#include "git/history/commit_graph_file.h"

namespace tolv::git {

class CommitGraphLayers {
 public:
  // `layers` lowest first, each loaded on top of the ones before it.
  explicit CommitGraphLayers(std::vector<CommitGraphFile> layers);

  std::uint32_t size() const { return size_; }
  std::optional<std::uint32_t> position_of(const git_oid& id) const;
  // The id at `position`, which must be below size().
  git_oid id_at(std::uint32_t position) const;
  // As CommitGraphFile::read_commit, for a position in the whole graph.
  bool read_commit(std::uint32_t position, CommitGraphFile::CommitData& out) const;
  // Every layer as loaded (see CommitGraphFile::intact).
  bool intact() const;

 private:
  // The layer holding `position` and its first position.
  std::pair<const CommitGraphFile*, std::uint32_t> layer_at(std::uint32_t position) const;

  std::vector<CommitGraphFile> layers_;
  std::vector<std::uint32_t> starts_;  // each layer's first position
  std::uint32_t size_ = 0;
};

// The files a loaded graph came from and the version of each (none for a file that was missing),
// so that a later walk can tell whether any of them changed.
using CommitGraphFiles = std::vector<std::pair<std::filesystem::path, std::optional<FileIdentity>>>;

struct LoadedCommitGraph {
  std::shared_ptr<const CommitGraphLayers> graph;  // null when there is no usable graph
  CommitGraphFiles files;
};

// The single file when it is there and usable, else the chain; the reason a file present is not
// taken is logged.
LoadedCommitGraph load_commit_graph(const std::filesystem::path& objects_dir);

// The graph as last loaded (null when it was refused), and which versions of which files it came from.
struct KeptCommitGraph {
  std::filesystem::path objects_dir;
  CommitGraphFiles files;
  std::shared_ptr<const CommitGraphLayers> graph;
};

using KeptCommitGraphSlot = Mutex<std::shared_ptr<const KeptCommitGraph>>;

// The repository's graph, loaded once per version of its files: taken from `kept` while the files
// on disk are the ones loaded there, else loaded and left in `kept`. Null when there is no usable graph.
std::shared_ptr<const CommitGraphLayers> current_commit_graph(const std::filesystem::path& objects_dir,
                                                              KeptCommitGraphSlot* kept);

// Marks the kept version as unusable; `why` ends the logged sentence ("names a commit the objects
// do not hold").
void refuse_kept_commit_graph(const std::filesystem::path& objects_dir, KeptCommitGraphSlot* kept,
                              std::string_view why);

}  // namespace tolv::git
