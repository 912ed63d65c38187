// The graph's walk against libgit2's own revision walker on generated histories (merges, octopus
// merges, repeated and skewed commit times, tags, remote-tracking branches), with no commit-graph
// file, a fresh one, a stale one and a damaged one; and the walk kept between pages.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "git/core/session.h"
#include "git/history/commit_graph.h"
#include "git/history/commit_graph_file.h"
#include "support/git_fixture.h"
#include "support/libgit2_graph_walk.h"
#include "support/subprocess.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::TempRepo;

void fast_import(const fs::path& root, const std::string& stream) {
  testing::Subprocess importer("/usr/bin/git", {"-C", root.string(), "fast-import", "--quiet", "--force"},
                               {{"GLIBC_TUNABLES", "glibc.malloc.top_pad=67108864"}});
  importer.write(stream);
  importer.close_stdin();
  ASSERT_EQ(importer.wait(std::chrono::seconds(60)), 0) << importer.read_all_stderr();
}

// Branches that fork, commit, merge (two and three parents) and take tags, with commit times
// that repeat and sometimes go back.
std::string random_history(unsigned seed, int commits) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::ostringstream out;
  std::vector<std::string> branches{"main"};
  std::vector<int> tips{0};
  std::int64_t clock = 1'600'000'000;
  int mark = 0;
  auto commit = [&](int branch, const std::string& from, const std::vector<int>& merges) {
    ++mark;
    const int step[] = {0, 0, 0, 1, 7, -5};
    clock += step[pick(6)];
    out << "commit refs/heads/" << branches[branch] << "\nmark :" << mark << "\n"
        << "author A <a@example.com> " << clock - pick(1000) << " +0000\n"
        << "committer C <c@example.com> " << clock << " +0100\n"
        << "data 9\ncommit " << mark % 10 << "\n\n";
    if (!from.empty()) out << "from " << from << "\n";
    for (int other : merges) out << "merge :" << other << "\n";
    tips[branch] = mark;
  };
  commit(0, "", {});
  while (mark < commits) {
    const int roll = pick(20);
    if (roll < 2 && branches.size() < 8) {
      branches.push_back("topic" + std::to_string(branches.size()));
      tips.push_back(0);
      commit(static_cast<int>(branches.size()) - 1, ":" + std::to_string(1 + pick(mark)), {});
    } else if (roll < 6 && branches.size() > 1) {
      const int into = pick(static_cast<int>(branches.size()));
      const int other = (into + 1 + pick(static_cast<int>(branches.size()) - 1)) % static_cast<int>(branches.size());
      std::vector<int> merges{tips[other]};
      if (roll == 5 && branches.size() > 2) {
        const int third = (other + 1) % static_cast<int>(branches.size());
        if (third != into && tips[third] != tips[other]) merges.push_back(tips[third]);
      }
      commit(into, "", merges);
    } else {
      commit(pick(static_cast<int>(branches.size())), "", {});
    }
    if (mark % 17 == 0) {
      out << "reset refs/tags/light" << mark << "\nfrom :" << 1 + pick(mark) << "\n\n";
    } else if (mark % 23 == 0) {
      out << "tag annotated" << mark << "\nfrom :" << 1 + pick(mark) << "\ntagger T <t@example.com> " << clock
          << " +0000\ndata 3\nrel\n";
    }
  }
  out << "reset refs/remotes/origin/main\nfrom :" << 1 + pick(mark) << "\n\n";
  // A side line only a tag reaches.
  out << "commit refs/heads/gone\nmark :" << ++mark << "\ncommitter C <c@example.com> " << clock
      << " +0000\ndata 5\ngone\nfrom :" << 1 + pick(mark - 1) << "\n\n";
  out << "reset refs/tags/only-tag\nfrom :" << mark << "\n\n";
  return out.str();
}

std::vector<std::string> walk_hashes(const fs::path& root, KeptGraphWalkSlot* kept = nullptr) {
  std::vector<std::string> all;
  std::optional<std::string> after;
  while (true) {
    auto page = walk_commit_graph(root, std::nullopt, after, 97, kept);
    EXPECT_TRUE(page) << page.error().text();
    if (!page || page->empty()) return all;
    for (const auto& node : *page) all.push_back(node.hash);
    after = all.back();
  }
}

std::vector<std::string> libgit2_order(const fs::path& root) {
  auto order = testing::libgit2_graph_walk(root);
  EXPECT_TRUE(order) << order.error().text();
  return order ? *order : std::vector<std::string>{};
}

fs::path graph_file(const TempRepo& repo) { return repo.root() / ".git" / "objects" / "info" / "commit-graph"; }

// libgit2's walk with the commit-graph file out of the way, so only the objects count.
std::vector<std::string> object_walk_order(const TempRepo& repo) {
  const fs::path aside = graph_file(repo).string() + ".aside";
  const bool present = fs::exists(graph_file(repo));
  if (present) fs::rename(graph_file(repo), aside);
  auto order = libgit2_order(repo.root());
  if (present) fs::rename(aside, graph_file(repo));
  return order;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::size_t chunk_offset(const std::string& bytes, const char* id);

struct GeneratedHistory {
  TempRepo repo;
  explicit GeneratedHistory(unsigned seed, int commits = 260) {
    fast_import(repo.root(), random_history(seed, commits));
    git_in(repo.root(), {"branch", "-D", "gone"});
    if (seed % 2 == 0) {
      git_in(repo.root(), {"checkout", "-q", "--detach", "main~3"});
    } else {
      git_in(repo.root(), {"checkout", "-q", "-f", "main"});
    }
  }
};

TEST(CommitGraphWalk, MatchesLibgit2WithoutWithStaleAndDamagedCommitGraphFiles) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    GeneratedHistory history(seed);
    const fs::path root = history.repo.root();
    const auto objects = root / ".git" / "objects";
    const auto expected = libgit2_order(root);
    ASSERT_GT(expected.size(), 250u);
    EXPECT_EQ(walk_hashes(root), expected);

    git_in(root, {"commit-graph", "write", "--reachable"});
    ASSERT_TRUE(CommitGraphFile::load(objects));
    EXPECT_EQ(walk_hashes(root), expected);

    // Commits the file does not hold: a new line with a merge, at times the history already has.
    std::ostringstream more;
    more << "commit refs/heads/late\nmark :1\ncommitter C <c@example.com> 1600000000 +0000\ndata 5\nlate\n"
         << "from refs/heads/main^0\n\n"
         << "commit refs/heads/main\ncommitter C <c@example.com> 1600000003 +0000\ndata 6\nmerge\n"
         << "from refs/heads/main^0\nmerge :1\n\n";
    fast_import(root, more.str());
    const auto stale_expected = object_walk_order(history.repo);
    ASSERT_EQ(stale_expected.size(), expected.size() + 2);
    ASSERT_TRUE(CommitGraphFile::load(objects));
    EXPECT_EQ(walk_hashes(root), stale_expected);

    // A damaged file (two ids in the middle swapped) is found out on the way; the objects give
    // the same answer.
    std::string bytes = read_bytes(graph_file(history.repo));
    const std::size_t middle = chunk_offset(bytes, "OIDL") + 20 * (expected.size() / 2);
    std::swap_ranges(bytes.begin() + middle, bytes.begin() + middle + 20, bytes.begin() + middle + 20);
    write_bytes(graph_file(history.repo), bytes);
    EXPECT_EQ(walk_hashes(root), stale_expected);
    KeptCommitGraphSlot kept_file;
    auto page = walk_commit_graph(root, 0, std::nullopt, 5, nullptr, &kept_file);
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_TRUE(*kept_file.lock());
    EXPECT_FALSE((*kept_file.lock())->file) << "a damaged file is not used again";
  }
}

std::string with_checksum(std::string bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size() - 20, digest, &length, EVP_sha1(), nullptr);
  bytes.replace(bytes.size() - 20, 20, reinterpret_cast<const char*>(digest), 20);
  return bytes;
}

// The offset the chunk table gives at the entry of a chunk (`entries_after` 0) or at an entry
// after it; 0 when the file has no chunk of that id.
std::size_t chunk_table_offset(const std::string& bytes, const char* id, int entries_after) {
  for (std::size_t at = 8; bytes.compare(at, 4, std::string(4, '\0')) != 0; at += 12) {
    if (bytes.compare(at, 4, id, 4) == 0) {
      const std::size_t field = at + 4 + 12 * static_cast<std::size_t>(entries_after);
      std::size_t offset = 0;
      for (int i = 0; i < 8; ++i) offset = (offset << 8) | static_cast<unsigned char>(bytes[field + i]);
      return offset;
    }
  }
  return 0;
}

// The offset of a chunk, or 0 when the file has none of that id.
std::size_t chunk_offset(const std::string& bytes, const char* id) { return chunk_table_offset(bytes, id, 0); }

// Where a chunk ends: the offset of the entry after it in the chunk table.
std::size_t chunk_end(const std::string& bytes, const char* id) { return chunk_table_offset(bytes, id, 1); }

TEST(CommitGraphFile, ReadsGitsFileAndFindsDamageWhereItReads) {
  GeneratedHistory history(7, 60);
  git_in(history.repo.root(), {"commit-graph", "write", "--reachable"});
  const std::string good = read_bytes(graph_file(history.repo));
  auto file = CommitGraphFile::parse(good);
  ASSERT_TRUE(file);
  const auto expected = libgit2_order(history.repo.root());
  EXPECT_EQ(file->size(), expected.size());
  // Times and parents as git reports them.
  CommitGraphFile::CommitData commit;
  for (const auto& hash : {expected.front(), expected[expected.size() / 2]}) {
    git_oid id;
    git_oid_fromstr(&id, hash.c_str());
    auto position = file->position_of(id);
    ASSERT_TRUE(position);
    ASSERT_TRUE(file->read_commit(*position, commit));
    EXPECT_EQ(std::to_string(commit.time), git_in(history.repo.root(), {"log", "-1", "--format=%ct", hash}));
    std::string parent_text;
    for (auto parent : commit.parents) parent_text += (parent_text.empty() ? "" : " ") + oid_to_hex(file->id_at(parent));
    EXPECT_EQ(parent_text, git_in(history.repo.root(), {"log", "-1", "--format=%P", hash}));
  }
  for (std::uint32_t at = 0; at < file->size(); ++at) EXPECT_TRUE(file->read_commit(at, commit)) << at;
  EXPECT_FALSE(file->read_commit(file->size(), commit));

  const std::size_t ids = chunk_offset(good, "OIDL");
  const std::size_t commits = chunk_offset(good, "CDAT");
  std::string swapped = good;
  std::swap_ranges(swapped.begin() + ids, swapped.begin() + ids + 20, swapped.begin() + ids + 20);
  std::string far_parent = good;
  far_parent.replace(commits + 20, 4, std::string("\x00\xff\xff\x00", 4));
  std::string flipped = good;
  flipped[commits + 35] ^= 1;  // a commit time, checksum left as it was
  // Positions one past the last commit: the first bad value on each bound.
  const auto with_word = [&](std::string bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
    return with_checksum(bytes);
  };
  const auto count = static_cast<std::uint32_t>(file->size());
  const std::size_t edges = chunk_offset(good, "EDGE");
  ASSERT_NE(edges, 0u) << "the history has octopus merges, so the file has extra edges";
  // The last extra edge, unmarked, starting a list: the list runs past the end of its chunk.
  const std::size_t last_edge = chunk_end(good, "EDGE") - 4;
  const std::string unended_list = with_word(
      with_word(with_word(good, commits + 20, 0), commits + 24, 0x80000000u | static_cast<std::uint32_t>((last_edge - edges) / 4)),
      last_edge, 0);

  // Damage in the header or chunk table: the file is refused whole.
  struct Refused {
    const char* what;
    std::string bytes;
  };
  const std::vector<Refused> refused{
      {"truncated", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"signature", with_checksum("XGPH" + good.substr(4))},
      {"SHA-256 file", with_checksum(good.substr(0, 5) + '\x02' + good.substr(6))},
      {"fanout that decreases", with_word(good, chunk_offset(good, "OIDF"), 0xffffu)},
  };
  for (const auto& damage : refused) EXPECT_FALSE(CommitGraphFile::parse(damage.bytes)) << damage.what;

  // Damage in a commit's entry: found when that commit is read, at the first bad value on each bound.
  struct FoundOnReading {
    const char* what;
    std::string bytes;
    std::uint32_t position;
  };
  const std::vector<FoundOnReading> found{
      {"first parent one past the last commit", with_word(good, commits + 20, count), 0},
      {"second parent one past the last commit", with_word(with_word(good, commits + 20, 0), commits + 24, count), 0},
      {"extra edge one past the last commit",
       with_word(with_word(with_word(good, commits + 20, 0), commits + 24, 0x80000000u), edges, 0x80000000u | count), 0},
      {"extra edge list running past its chunk", unended_list, 0},
      {"parent beyond the file", with_checksum(far_parent), 0},
      {"ids out of order, the first", with_checksum(swapped), 0},
      {"ids out of order, the second", with_checksum(swapped), 1},
  };
  for (const auto& damage : found) {
    auto damaged = CommitGraphFile::parse(damage.bytes);
    ASSERT_TRUE(damaged) << damage.what;
    EXPECT_FALSE(damaged->read_commit(damage.position, commit)) << damage.what;
  }

  // As git reads it, the file is taken without its trailing checksum being verified.
  auto unverified = CommitGraphFile::parse(flipped);
  ASSERT_TRUE(unverified);
  EXPECT_TRUE(unverified->read_commit(0, commit));
}

TEST(CommitGraphWalk, KeptWalkServesLaterPagesUntilReferencesOrHeadMove) {
  GeneratedHistory history(8, 80);
  const fs::path root = history.repo.root();
  KeptGraphWalkSlot kept;
  const auto expected = libgit2_order(root);
  EXPECT_EQ(walk_hashes(root, &kept), expected);
  auto first = *kept.lock();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->order.size(), expected.size());
  EXPECT_EQ(walk_hashes(root, &kept), expected);
  EXPECT_EQ(*kept.lock(), first);  // nothing moved: the same walk

  // A new commit on the branch, then HEAD moved alone: each starts a new walk.
  history.repo.commit_file("new.txt", "n", "new");
  const auto after_commit = libgit2_order(root);
  ASSERT_EQ(after_commit.size(), expected.size() + 1);
  EXPECT_EQ(walk_hashes(root, &kept), after_commit);
  EXPECT_NE(*kept.lock(), first);

  auto second = *kept.lock();
  git_in(root, {"checkout", "-q", "--detach", "HEAD~1"});
  auto page = walk_commit_graph(root, 0, std::nullopt, 5, &kept);
  ASSERT_TRUE(page);
  EXPECT_NE(*kept.lock(), second);
  const std::string head = git_in(root, {"rev-parse", "HEAD"});
  auto whole = walk_commit_graph(root, 0, std::nullopt, 1000, &kept);
  ASSERT_TRUE(whole);
  for (const auto& node : *whole) {
    EXPECT_EQ(node.is_head, node.hash == head) << node.hash;
  }

  // A commit that left the walk asks for a reload, kept walk or not.
  const std::string tagged_only = git_in(root, {"rev-parse", "only-tag"}).substr(0, 40);
  git_in(root, {"tag", "-d", "only-tag"});
  auto gone = walk_commit_graph(root, std::nullopt, tagged_only, 5, &kept);
  auto gone_plain = walk_commit_graph(root, std::nullopt, tagged_only, 5);
  ASSERT_FALSE(gone_plain);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), gone_plain.error().text());
}

TEST(CommitGraphWalk, OpeningOrClosingTheRepositoryDropsTheKeptWalk) {
  GeneratedHistory history(9, 30);
  GitState state;
  ASSERT_TRUE(state.open_active_repository(history.repo.root()));
  ASSERT_TRUE(walk_commit_graph(history.repo.root(), 0, std::nullopt, 5, state.graph_walk.get()));
  EXPECT_TRUE(*state.graph_walk->lock());
  ASSERT_TRUE(state.open_active_repository(history.repo.root()));
  EXPECT_FALSE(*state.graph_walk->lock());
  ASSERT_TRUE(walk_commit_graph(history.repo.root(), 0, std::nullopt, 5, state.graph_walk.get()));
  state.clear_active_repository();
  EXPECT_FALSE(*state.graph_walk->lock());
}

}  // namespace
}  // namespace tolv::git

namespace tolv::git {
namespace {

// What stands in the commit-graph file's place, and whether the file is taken.
struct GraphStandIn {
  const char* what;
  std::function<void(const fs::path& file)> make;
};

// Anything but a valid regular file is passed over at once (a FIFO never waits for a writer, a
// link to /dev/zero is never read): the walk is the objects' own.
TEST(CommitGraphWalk, SpecialFilesAndFoldersInTheFilesPlaceGiveTheObjectsGraph) {
  GeneratedHistory history(11, 120);
  const fs::path root = history.repo.root();
  const auto expected = libgit2_order(root);
  const std::vector<GraphStandIn> stand_ins{
      {"FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
      {"folder", [](const fs::path& file) { fs::create_directories(file / "inner"); }},
      {"2 GiB sparse file", [](const fs::path& file) {
         std::ofstream(file, std::ios::binary).close();
         fs::resize_file(file, 2ull << 30);
       }},
  };
  for (const auto& stand_in : stand_ins) {
    SCOPED_TRACE(stand_in.what);
    const fs::path file = graph_file(history.repo);
    fs::remove_all(file);
    fs::create_directories(file.parent_path());
    stand_in.make(file);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(CommitGraphFile::load(root / ".git" / "objects"));
    KeptGraphWalkSlot kept;
    KeptCommitGraphSlot kept_file;
    std::vector<std::string> all;
    auto page = walk_commit_graph(root, 0, std::nullopt, 1000, &kept, &kept_file);
    ASSERT_TRUE(page) << page.error().text();
    for (const auto& node : *page) all.push_back(node.hash);
    EXPECT_EQ(all, expected);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
}

// The file names, as a commit's parent, a commit the objects do not hold (its object is gone):
// the graph is the one the objects give.
TEST(CommitGraphWalk, AParentTheObjectsLackGivesTheObjectsGraph) {
  TempRepo repo;
  const fs::path root = repo.root();
  repo.commit_file("a.txt", "a", "a");
  git_in(root, {"checkout", "-q", "-b", "side"});
  const std::string lost = repo.commit_file("side.txt", "s", "side");
  git_in(root, {"checkout", "-q", "-"});
  repo.commit_file("b.txt", "b", "b");
  const std::string tip = repo.commit_file("c.txt", "c", "c");
  git_in(root, {"commit-graph", "write", "--reachable"});
  git_in(root, {"branch", "-D", "side"});
  fs::remove(root / ".git" / "objects" / lost.substr(0, 2) / lost.substr(2));
  const auto expected = object_walk_order(repo);

  // The tip's first parent becomes the lost commit.
  std::string bytes = read_bytes(graph_file(repo));
  auto file = CommitGraphFile::parse(bytes);
  ASSERT_TRUE(file);
  git_oid tip_id, lost_id;
  ASSERT_EQ(git_oid_fromstr(&tip_id, tip.c_str()), 0);
  ASSERT_EQ(git_oid_fromstr(&lost_id, lost.c_str()), 0);
  const auto tip_at = file->position_of(tip_id);
  const auto lost_at = file->position_of(lost_id);
  ASSERT_TRUE(tip_at && lost_at);
  const std::size_t parent_field = chunk_offset(bytes, "CDAT") + std::size_t(*tip_at) * 36 + 20;
  for (int i = 0; i < 4; ++i) bytes[parent_field + i] = static_cast<char>((*lost_at >> (24 - 8 * i)) & 0xff);
  write_bytes(graph_file(repo), with_checksum(bytes));
  ASSERT_TRUE(CommitGraphFile::load(root / ".git" / "objects"));

  KeptGraphWalkSlot kept;
  KeptCommitGraphSlot kept_file;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> all;
    auto page = walk_commit_graph(root, 0, std::nullopt, 1000, &kept, &kept_file);
    ASSERT_TRUE(page) << page.error().text();
    for (const auto& node : *page) all.push_back(node.hash);
    EXPECT_EQ(all, expected);
  }
  auto plain = walk_commit_graph(root, 0, std::nullopt, 1000);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->size(), expected.size());
}

// Parents in the file that wait on each other (a commit its own parent, two commits each the
// other's): found out by the walk, which gives the objects' graph and leaves the file aside.
TEST(CommitGraphWalk, ParentsInACycleGiveTheObjectsGraph) {
  TempRepo repo;
  const fs::path root = repo.root();
  repo.commit_file("a.txt", "a", "a");
  const std::string middle = repo.commit_file("b.txt", "b", "b");
  const std::string tip = repo.commit_file("c.txt", "c", "c");
  git_in(root, {"commit-graph", "write", "--reachable"});
  const auto expected = object_walk_order(repo);
  const std::string good = read_bytes(graph_file(repo));
  auto file = CommitGraphFile::parse(good);
  ASSERT_TRUE(file);
  const auto position = [&](const std::string& hash) {
    git_oid id;
    EXPECT_EQ(git_oid_fromstr(&id, hash.c_str()), 0);
    return file->position_of(id).value_or(0);
  };
  const auto with_first_parent = [&](std::string bytes, std::uint32_t of, std::uint32_t parent) {
    const std::size_t field = chunk_offset(bytes, "CDAT") + std::size_t(of) * 36 + 20;
    for (int i = 0; i < 4; ++i) bytes[field + i] = static_cast<char>((parent >> (24 - 8 * i)) & 0xff);
    return bytes;
  };
  const std::uint32_t tip_at = position(tip), middle_at = position(middle);
  const std::vector<std::pair<const char*, std::string>> cycles{
      {"its own parent", with_first_parent(good, tip_at, tip_at)},
      {"each the other's", with_first_parent(good, middle_at, tip_at)},
  };
  for (const auto& [what, bytes] : cycles) {
    SCOPED_TRACE(what);
    write_bytes(graph_file(repo), bytes);
    KeptCommitGraphSlot kept_file;
    std::vector<std::string> all;
    auto page = walk_commit_graph(root, 0, std::nullopt, 1000, nullptr, &kept_file);
    ASSERT_TRUE(page) << page.error().text();
    for (const auto& node : *page) all.push_back(node.hash);
    EXPECT_EQ(all, expected);
    ASSERT_TRUE(*kept_file.lock());
    EXPECT_FALSE((*kept_file.lock())->file);
  }
}

// The file is read once per version of it: a new commit or branch reuses it, a file written anew
// is read again.
TEST(CommitGraphWalk, TheFileIsReadAgainOnlyWhenItChanges) {
  GeneratedHistory history(12, 80);
  const fs::path root = history.repo.root();
  git_in(root, {"commit-graph", "write", "--reachable"});
  KeptGraphWalkSlot kept;
  KeptCommitGraphSlot kept_file;
  ASSERT_TRUE(walk_commit_graph(root, 0, std::nullopt, 10, &kept, &kept_file));
  const auto first = *kept_file.lock();
  ASSERT_TRUE(first && first->file);

  history.repo.commit_file("new.txt", "n", "new");
  git_in(root, {"branch", "another"});
  const auto walk_before = *kept.lock();
  ASSERT_TRUE(walk_commit_graph(root, 0, std::nullopt, 10, &kept, &kept_file));
  EXPECT_NE(*kept.lock(), walk_before);  // a new walk, on the file as read before
  EXPECT_EQ((*kept_file.lock())->file, first->file);

  git_in(root, {"commit-graph", "write", "--reachable"});
  auto page = walk_commit_graph(root, 0, std::nullopt, 1000, nullptr, &kept_file);
  ASSERT_TRUE(page);
  EXPECT_NE((*kept_file.lock())->file, first->file);
  ASSERT_TRUE((*kept_file.lock())->file);
  EXPECT_EQ((*kept_file.lock())->file->size(), libgit2_order(root).size());
}

}  // namespace
}  // namespace tolv::git
