/*
 * Finds a repository's commit-graph, stacks its layers into one range of positions and keeps the
 * result between calls. current_commit_graph returns the kept graph while the recorded files are
 * unchanged; otherwise load_commit_graph tries the single file and then the chain. Paths are
 * recorded with their identity even when loading fails, so a later change to them brings a new
 * attempt. A null graph means there is none to use.
 */
#include "git/history/commit_graph_layers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "logging/log.h"
#include "util/regular_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "tolv_studio::git";
// A chain of this many bytes names over 25,000 layers; git merges layers long before.
constexpr std::uint64_t kMaxChainBytes = 1 << 20;
constexpr std::size_t kHexSize = GIT_OID_HEXSZ;

// Any failure gives none, and none equals none, so a file recorded as missing counts as unchanged
// until it appears.
std::optional<FileIdentity> identity_at(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return identity_of(info);
}

bool all_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The layers a chain file names, lowest first: one id of 40 hexadecimal digits a line.
Result<std::vector<std::string>> chain_names(const RegularFile& chain, const fs::path& path) {
  if (chain.size() > kMaxChainBytes) return fail(std::string("longer than any chain git writes"));
  auto text = read_up_to(chain, kMaxChainBytes);
  if (!text) return fail(FileOpenError{text.error()}.text(path.string()));
  std::vector<std::string> names;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Without a final newline `end` is npos and substr takes all that is left. An empty file gives
    // no names, while a blank line is refused.
    const std::string_view line = rest.substr(0, end);
    if (line.size() != kHexSize || !all_hex(line)) return fail(std::string("a line that is not a graph's id"));
    names.emplace_back(line);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return names;
}

void log_refused(const fs::path& path, std::string_view why) {
  log::warn(kLogTarget, "Not reading the commit-graph {}: {}; walking the objects instead", path.string(), why);
}

// The chain's layers on top of one another, each checked to be the graph the chain names.
std::shared_ptr<const CommitGraphLayers> load_chain(const fs::path& objects_dir, CommitGraphFiles& files) {
  const fs::path folder = objects_dir / "info" / "commit-graphs";
  const fs::path chain_path = folder / "commit-graph-chain";
  auto chain = RegularFile::open(chain_path);
  if (!chain) {
    files.emplace_back(chain_path, identity_at(chain_path));
    if (chain.error().error_number != ENOENT) log_refused(chain_path, chain.error().text(chain_path.string()));
    return nullptr;
  }
  struct stat info {};
  // Asked of the open descriptor, so the identity belongs to the file whose names are read next,
  // even if the path is replaced meanwhile.
  files.emplace_back(chain_path, ::fstat(chain->fd(), &info) == 0 ? std::optional(identity_of(info)) : std::nullopt);
  auto names = chain_names(*chain, chain_path);
  if (!names) {
    log_refused(chain_path, names.error());
    return nullptr;
  }
  if (names->empty()) return nullptr;

  std::vector<git_oid> ids;
  std::vector<CommitGraphFile> layers;
  std::uint32_t commits = 0;
  for (const auto& name : *names) {
    git_oid id;
    git_oid_fromstrn(&id, name.data(), kHexSize);
    const fs::path path = folder / ("graph-" + name + ".graph");
    // `ids` and `commits` describe the layers loaded so far. The GraphBase is built anew each
    // round because push_back may move the ids its span points at. Above a single layer of 100
    // commits, the next one starts at position 100.
    auto layer = CommitGraphFile::load(path, GraphBase{ids, commits});
    if (!layer) {
      files.emplace_back(path, identity_at(path));
      log_refused(chain_path, "its layer " + path.filename().string() + ": " + layer.error().text);
      return nullptr;
    }
    files.emplace_back(path, layer->identity());
    const git_oid checksum = layer->checksum();
    if (!git_oid_equal(&checksum, &id)) {
      log_refused(chain_path, "its layer " + path.filename().string() + " is another graph than its name says");
      return nullptr;
    }
    commits += layer->size();  // no overflow: each layer checks the sum stays a position
    ids.push_back(id);
    layers.push_back(std::move(*layer));
  }
  return std::make_shared<const CommitGraphLayers>(std::move(layers));
}

bool unchanged(const CommitGraphFiles& files) {
  return std::all_of(files.begin(), files.end(), [](const auto& file) { return identity_at(file.first) == file.second; });
}

}  // namespace

// Layers of 100, 20 and 5 commits start at 0, 100 and 120, and size_ ends at 125.
CommitGraphLayers::CommitGraphLayers(std::vector<CommitGraphFile> layers) : layers_(std::move(layers)) {
  for (const auto& layer : layers_) {
    starts_.push_back(size_);
    size_ += layer.size();
  }
}

// Needs at least one layer and a position below size_. Going down from the top, position 110 in
// layers starting at 0, 100 and 120 passes the last and stops at the middle one.
std::pair<const CommitGraphFile*, std::uint32_t> CommitGraphLayers::layer_at(std::uint32_t position) const {
  std::size_t at = layers_.size() - 1;
  while (at > 0 && (position < starts_[at] || layers_[at].size() == 0)) --at;
  return {&layers_[at], starts_[at]};
}

std::optional<std::uint32_t> CommitGraphLayers::position_of(const git_oid& id) const {
  for (std::size_t at = layers_.size(); at-- > 0;) {
    // Position 4 in a layer starting at 100 comes back as 104.
    if (auto found = layers_[at].position_of(id)) return starts_[at] + *found;
  }
  return std::nullopt;
}

git_oid CommitGraphLayers::id_at(std::uint32_t position) const {
  const auto [layer, start] = layer_at(position);
  return layer->id_at(position - start);
}

bool CommitGraphLayers::read_commit(std::uint32_t position, CommitGraphFile::CommitData& out) const {
  if (position >= size_) return false;
  const auto [layer, start] = layer_at(position);
  // Only the position is made local to the layer; the parents already count over the whole chain
  // and are passed on as they are.
  return layer->read_commit(position - start, out);
}

bool CommitGraphLayers::intact() const {
  return std::all_of(layers_.begin(), layers_.end(), [](const CommitGraphFile& layer) { return layer.intact(); });
}

LoadedCommitGraph load_commit_graph(const fs::path& objects_dir) {
  LoadedCommitGraph loaded;
  const fs::path single = objects_dir / "info" / "commit-graph";
  auto file = CommitGraphFile::load(single);
  if (file) {
    loaded.files.emplace_back(single, file->identity());
    std::vector<CommitGraphFile> layers;
    layers.push_back(std::move(*file));
    loaded.graph = std::make_shared<const CommitGraphLayers>(std::move(layers));
    return loaded;
  }
  // A single file that exists but is refused is recorded and logged, and the chain is still tried.
  loaded.files.emplace_back(single, identity_at(single));
  if (file.error().error_number != ENOENT) log_refused(single, file.error().text);
  loaded.graph = load_chain(objects_dir, loaded.files);
  return loaded;
}

std::shared_ptr<const CommitGraphLayers> current_commit_graph(const fs::path& objects_dir, KeptCommitGraphSlot* kept) {
  if (kept != nullptr) {
    // The lock is held only while the pointer is copied, so the file checks run without it. Two
    // callers may then both load, and the entry stored last stays.
    const auto entry = *kept->lock();
    if (entry && entry->objects_dir == objects_dir && unchanged(entry->files)) return entry->graph;
  }
  LoadedCommitGraph loaded = load_commit_graph(objects_dir);
  // A null graph is kept too, so a refused file is not read and logged again on each call while
  // the files stay the same.
  if (kept != nullptr) {
    *kept->lock() = std::make_shared<const KeptCommitGraph>(KeptCommitGraph{objects_dir, std::move(loaded.files), loaded.graph});
  }
  return loaded.graph;
}

void refuse_kept_commit_graph(const fs::path& objects_dir, KeptCommitGraphSlot* kept, std::string_view why) {
  log::warn(kLogTarget, "The commit-graph in {} {}; walking the objects instead", (objects_dir / "info").string(), why);
  if (kept == nullptr) return;
  auto slot = kept->lock();
  if (!*slot || (*slot)->objects_dir != objects_dir) return;
  // The entry is copied, not changed, as other callers may still hold it. The copy keeps the file
  // identities, so the refusal lasts until one of those files changes or the entry is replaced.
  auto refused = std::make_shared<KeptCommitGraph>(**slot);
  refused->graph = nullptr;
  *slot = std::move(refused);
}

}  // namespace tolv::git
