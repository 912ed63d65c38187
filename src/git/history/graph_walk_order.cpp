#include "git/history/graph_walk_order.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>
#include <utility>

#include "git/core/libgit2_setting_hold.h"

namespace tolv::git {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

struct Node {
  std::int64_t time = 0;
  git_oid id;
  std::uint32_t graph_position = kNone;
  std::uint32_t first_parent = 0;  // into the edge list
  std::uint32_t parent_count = 0;
  std::uint32_t children = 0;  // edges from reachable commits not yet emitted
  bool emitted = false;
};

// Grows in small blocks: no doubled capacity held, and nothing copied, as a history is read.
using Nodes = std::deque<Node>;

// Each node's index by its id, the ids read from the nodes themselves: open addressing over node
// indexes, no allocation per commit and no copy of its id.
class NodeIndex {
 public:
  // The node of `id`, or `next` (recorded for `id`) and true when there is none yet.
  std::pair<std::uint32_t, bool> find_or_add(const Nodes& nodes, const git_oid& id, std::uint32_t next) {
    if ((count_ + 1) * 2 > slots_.size()) grow(nodes);
    std::size_t at = slot_of(id);
    for (; slots_[at] != kNone; at = (at + 1) & mask_) {
      if (git_oid_equal(&nodes[slots_[at]].id, &id)) return {slots_[at], false};
    }
    slots_[at] = next;
    ++count_;
    return {next, true};
  }

  void clear() {
    slots_ = {};
    count_ = 0;
  }

 private:
  std::size_t slot_of(const git_oid& id) const {
    std::uint64_t hash = 0;
    std::memcpy(&hash, id.id, sizeof(hash));
    return static_cast<std::size_t>(hash) & mask_;
  }

  void grow(const Nodes& nodes) {
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, old.size() * 2), kNone);
    mask_ = slots_.size() - 1;
    for (std::uint32_t node : old) {
      if (node == kNone) continue;
      std::size_t at = slot_of(nodes[node].id);
      while (slots_[at] != kNone) at = (at + 1) & mask_;
      slots_[at] = node;
    }
  }

  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// libgit2's priority queue (a binary heap on a vector) with its comparison of commit times, newest
// first. Equal times leave the heap's own order, so the sift steps follow libgit2's exactly.
class TimeQueue {
 public:
  // `times` by node index.
  explicit TimeQueue(const std::vector<std::int64_t>& times) : times_(times) {}

  bool empty() const { return heap_.empty(); }

  void insert(std::uint32_t node) {
    heap_.push_back(node);
    std::size_t at = heap_.size() - 1;
    while (at > 0) {
      const std::size_t parent = (at - 1) >> 1;
      if (compare(heap_[parent], node) <= 0) break;
      heap_[at] = heap_[parent];
      at = parent;
    }
    heap_[at] = node;
  }

  // The last item moves to the top and sinks while it still counts as present at the end.
  std::uint32_t pop() {
    const std::uint32_t top = heap_.front();
    if (heap_.size() > 1) {
      heap_.front() = heap_.back();
      sink_top();
    }
    heap_.pop_back();
    return top;
  }

 private:
  int compare(std::uint32_t a, std::uint32_t b) const {
    const std::int64_t time_a = times_[a];
    const std::int64_t time_b = times_[b];
    if (time_a < time_b) return 1;
    if (time_a > time_b) return -1;
    return 0;
  }

  void sink_top() {
    const std::uint32_t moving = heap_.front();
    std::size_t at = 0;
    while (true) {
      std::size_t kid_at = (at << 1) + 1;
      if (kid_at >= heap_.size()) break;
      std::uint32_t kid = heap_[kid_at];
      if (kid_at + 1 < heap_.size() && compare(kid, heap_[kid_at + 1]) > 0) {
        kid = heap_[++kid_at];
      }
      if (compare(moving, kid) <= 0) break;
      heap_[at] = kid;
      at = kid_at;
    }
    heap_[at] = moving;
  }

  const std::vector<std::int64_t>& times_;
  std::vector<std::uint32_t> heap_;
};

bool parse_hex_id(std::string_view text, git_oid& id) {
  return text.size() >= GIT_OID_HEXSZ && git_oid_fromstrn(&id, text.data(), GIT_OID_HEXSZ) == 0;
}

// The parents and the committer time of a well-formed commit, without copying its texts; false for
// anything unusual, which libgit2's own parser then reads.
bool quick_parse_commit(std::string_view text, std::int64_t& time, std::vector<git_oid>& parents) {
  auto take_line = [&](std::string_view& line) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return true;
  };
  std::string_view line;
  git_oid id;
  if (!take_line(line) || !line.starts_with("tree ") || line.size() != 5 + GIT_OID_HEXSZ) return false;
  while (true) {
    if (!take_line(line)) return false;
    if (!line.starts_with("parent ")) break;
    if (line.size() != 7 + GIT_OID_HEXSZ || !parse_hex_id(line.substr(7), id)) return false;
    parents.push_back(id);
  }
  if (!line.starts_with("author ")) return false;
  if (!take_line(line) || !line.starts_with("committer ")) return false;
  // "<email> <seconds> <+hhmm>"
  const std::size_t email_end = line.rfind('>');
  if (email_end == std::string_view::npos) return false;
  std::string_view rest = line.substr(email_end + 1);
  if (rest.size() < 8 || rest[0] != ' ' || rest[1] == ' ' || rest[1] == '-' || rest[1] == '+') return false;
  rest.remove_prefix(1);
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), time);
  if (error != std::errc() || end == rest.data()) return false;
  const std::string_view zone(end, rest.data() + rest.size() - end);
  return zone.size() == 6 && zone[0] == ' ' && (zone[1] == '+' || zone[1] == '-') &&
         std::all_of(zone.begin() + 2, zone.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The reachable commits, each with its parents as edges and its count of children.
class ReachableGraph {
 public:
  ReachableGraph(git_repository* repo, const CommitGraphLayers* graph, CommitTexts* texts)
      : repo_(repo), graph_(graph), texts_(texts) {}

  Nodes& nodes() { return nodes_; }
  const std::vector<std::uint32_t>& edges() const { return edges_; }

  // One node per id, however it is reached: read from the file where the file holds it.
  std::uint32_t node_of(const git_oid& id) {
    const auto [node, added] = by_id_.find_or_add(nodes_, id, static_cast<std::uint32_t>(nodes_.size()));
    if (added) {
      const auto position = graph_ != nullptr ? graph_->position_of(id) : std::nullopt;
      add_node(id, position.value_or(kNone));
    }
    return node;
  }

  // Reads every commit reached so far and the ones their parents reach; false when the
  // commit-graph file turns out damaged on the way.
  GitResult<bool> load_all() {
    std::vector<std::uint32_t> parents;
    std::vector<git_oid> parent_ids;
    CommitGraphFile::CommitData from_file;
    while (!pending_.empty()) {
      const std::uint32_t node = pending_.back();
      pending_.pop_back();
      parents.clear();
      const std::uint32_t position = nodes_[node].graph_position;
      if (position != kNone) {
        if (!graph_->read_commit(position, from_file)) return false;
        nodes_[node].time = from_file.time;
        for (std::uint32_t parent : from_file.parents) parents.push_back(node_at(parent));
      } else {
        parent_ids.clear();
        if (auto read = read_commit(nodes_[node].id, nodes_[node].time, parent_ids); !read) return fail(read.error());
        for (const auto& id : parent_ids) parents.push_back(node_of(id));
      }
      nodes_[node].first_parent = static_cast<std::uint32_t>(edges_.size());
      nodes_[node].parent_count = static_cast<std::uint32_t>(parents.size());
      for (std::uint32_t parent : parents) {
        edges_.push_back(parent);
        ++nodes_[parent].children;
      }
    }
    // Every commit is read: no id is looked up again.
    by_id_.clear();
    pending_ = {};
    return true;
  }

 private:
  std::uint32_t node_at(std::uint32_t position) {
    const git_oid id = graph_->id_at(position);
    const auto [node, added] = by_id_.find_or_add(nodes_, id, static_cast<std::uint32_t>(nodes_.size()));
    if (added) add_node(id, position);
    return node;
  }

  void add_node(const git_oid& id, std::uint32_t position) {
    Node node;
    node.id = id;
    node.graph_position = position;
    nodes_.push_back(node);
    pending_.push_back(static_cast<std::uint32_t>(nodes_.size() - 1));
  }

  GitStatus read_commit(const git_oid& id, std::int64_t& time, std::vector<git_oid>& parents) {
    if (!odb_) {
      if (auto st = check(git_repository_odb(out(odb_), repo_)); !st) return st;
    }
    OdbObject object;
    if (auto st = check(git_odb_read(out(object), odb_.get(), &id)); !st) return st;
    if (git_odb_object_type(object.get()) == GIT_OBJECT_COMMIT) {
      const std::string_view text(static_cast<const char*>(git_odb_object_data(object.get())),
                                  git_odb_object_size(object.get()));
      if (texts_ != nullptr && !texts_->add(id, text)) texts_ = nullptr;
      if (quick_parse_commit(text, time, parents)) return ok_unit;
      parents.clear();
    }
    Commit commit;
    if (auto st = check(git_commit_lookup(out(commit), repo_, &id)); !st) return st;
    time = git_commit_committer(commit.get())->when.time;
    const unsigned count = git_commit_parentcount(commit.get());
    for (unsigned i = 0; i < count; ++i) parents.push_back(*git_commit_parent_id(commit.get(), i));
    return ok_unit;
  }

  git_repository* repo_;
  const CommitGraphLayers* graph_;
  CommitTexts* texts_;  // none once its budget is spent
  Odb odb_;
  Nodes nodes_;
  std::vector<std::uint32_t> edges_;
  NodeIndex by_id_;
  std::vector<std::uint32_t> pending_;
};

// The tips' nodes, each once, ordered by its last push.
std::vector<std::uint32_t> unique_tips(ReachableGraph& graph, const std::vector<git_oid>& tips) {
  std::vector<std::uint32_t> nodes;
  for (const auto& tip : tips) nodes.push_back(graph.node_of(tip));
  std::vector<std::uint32_t> unique;
  std::vector<bool> taken;
  for (auto at = nodes.rbegin(); at != nodes.rend(); ++at) {
    if (taken.size() <= *at) taken.resize(*at + 1, false);
    if (taken[*at]) continue;
    taken[*at] = true;
    unique.push_back(*at);
  }
  std::reverse(unique.begin(), unique.end());
  return unique;
}

GitResult<std::vector<git_oid>> walk_without_file(git_repository* repo, const std::vector<git_oid>& tips,
                                                  bool* graph_damaged, CommitTexts* texts) {
  if (graph_damaged != nullptr) *graph_damaged = true;
  return graph_walk_order(repo, nullptr, tips, nullptr, texts);
}

}  // namespace

GitResult<std::vector<git_oid>> graph_walk_order(git_repository* repo, const CommitGraphLayers* graph,
                                                 const std::vector<git_oid>& tips, bool* graph_damaged,
                                                 CommitTexts* texts) {
  ReachableGraph reachable(repo, graph, texts);
  const std::vector<std::uint32_t> starts = unique_tips(reachable, tips);
  GitResult<bool> loaded = false;
  {
    const Libgit2SettingHold uncached(Libgit2Setting::object_cache_off);
    loaded = reachable.load_all();
  }
  if (!loaded) return fail(loaded.error());
  // A file cut short or written over meanwhile may have been read as anything.
  if (!*loaded || (graph != nullptr && !graph->intact())) return walk_without_file(repo, tips, graph_damaged, texts);

  Nodes& nodes = reachable.nodes();
  const std::vector<std::uint32_t>& edges = reachable.edges();
  // The queue compares times most of all: read from one flat table.
  std::vector<std::int64_t> times;
  times.reserve(nodes.size());
  for (const Node& node : nodes) times.push_back(node.time);
  TimeQueue ready(times);
  for (std::uint32_t tip : starts) {
    if (nodes[tip].children == 0) ready.insert(tip);
  }
  std::vector<git_oid> order;
  order.reserve(nodes.size());
  while (!ready.empty()) {
    const std::uint32_t next = ready.pop();
    const Node& node = nodes[next];
    for (std::uint32_t i = 0; i < node.parent_count; ++i) {
      Node& parent = nodes[edges[node.first_parent + i]];
      if (parent.emitted) continue;
      if (--parent.children == 0) ready.insert(edges[node.first_parent + i]);
    }
    nodes[next].emitted = true;
    order.push_back(node.id);
  }
  // Commits left over wait on each other: parents from the file that make a cycle.
  if (graph != nullptr && order.size() != nodes.size()) return walk_without_file(repo, tips, graph_damaged, texts);
  return order;
}

}  // namespace tolv::git
