// Suites: CommitGraphWalk, CommitGraphFile, KeptGraphWalkStress, CommitGraphChain
// The graph's walk against libgit2's own revision walker on generated histories (merges, octopus
// merges, repeated and skewed commit times, tags, remote-tracking branches), with no commit-graph
// file, a fresh one, a stale one and a damaged one; and the walk kept between pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

#include "git/core/session.h"
#include "git/history/commit_graph.h"
#include "git/history/commit_graph_layers.h"
#include "support/command_host_client.h"
#include "support/git_fixture.h"
#include "support/libgit2_graph_walk.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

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

// A layer of a split chain, in the chain's folder, by its id.
fs::path layer_file(const fs::path& folder, const std::string& id) { return folder / ("graph-" + id + ".graph"); }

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
    // One history big enough that the walk's id index grows several times.
    GeneratedHistory history(seed, seed == 6 ? 1200 : 260);
    const fs::path root = history.repo.root();
    const auto expected = libgit2_order(root);
    ASSERT_GT(expected.size(), 250u);
    EXPECT_EQ(walk_hashes(root), expected);

    git_in(root, {"commit-graph", "write", "--reachable"});
    ASSERT_TRUE(CommitGraphFile::load(graph_file(history.repo)));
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
    ASSERT_TRUE(CommitGraphFile::load(graph_file(history.repo)));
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
    EXPECT_FALSE((*kept_file.lock())->graph) << "a damaged file is not used again";
  }
}

// Pages large enough to be read over threads carry every commit's own fields, as git log shows
// them, in the walk's order.
TEST(CommitGraphWalk, LargePagesCarryEachCommitsFieldsAsGitLogShowsThem) {
  GeneratedHistory history(7, 700);
  const fs::path root = history.repo.root();
  std::vector<std::string> got;
  std::optional<std::string> after;
  while (true) {
    auto page = walk_commit_graph(root, std::nullopt, after, 250);
    ASSERT_TRUE(page) << page.error().text();
    if (page->empty()) break;
    for (const auto& node : *page) {
      std::string parents;
      for (const auto& parent : node.parents) parents += (parents.empty() ? "" : " ") + parent;
      got.push_back(node.hash + "|" + parents + "|" + node.author + "|" + node.email + "|" +
                    std::to_string(node.timestamp) + "|" + node.message.substr(0, node.message.find('\n')));
    }
    after = page->back().hash;
  }
  std::map<std::string, std::string> fields;  // git's line of each commit, by id
  std::istringstream log(git_in(root, {"log", "--branches", "--remotes", "--tags", "HEAD",
                                       "--format=%H|%P|%an|%ae|%at|%s"}));
  for (std::string line; std::getline(log, line);) fields[line.substr(0, line.find('|'))] = line;
  std::vector<std::string> expected;
  for (const auto& id : libgit2_order(root)) expected.push_back(fields[id]);
  ASSERT_GT(expected.size(), 600u);
  EXPECT_EQ(got, expected);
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

  // A fanout bucket made one shorter at either end: the id at that end, still in order with its
  // neighbours, lies outside its bucket.
  const std::size_t fanout = chunk_offset(good, "OIDF");
  const auto fanout_at = [&](int bucket) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(good[fanout + bucket * 4 + i]);
    return value;
  };
  const int bucket = file->id_at(count / 2).id[0];
  ASSERT_GT(bucket, 0);
  const std::uint32_t bucket_start = fanout_at(bucket - 1), bucket_end = fanout_at(bucket);
  ASSERT_GT(bucket_end - bucket_start, 1u) << "a bucket of two ids or more";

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
      {"id below its fanout bucket", with_word(good, fanout + (bucket - 1) * 4, bucket_start + 1), bucket_start},
      {"id above its fanout bucket", with_word(good, fanout + bucket * 4, bucket_end - 1), bucket_end - 1},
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

// Each page's commits as JSON text, every field included, in pages of `limit`.
std::vector<std::string> page_texts(const fs::path& root, std::size_t limit, KeptGraphWalkSlot* kept,
                                    const std::function<void()>& between_pages = nullptr) {
  std::vector<std::string> pages;
  std::optional<std::string> after;
  while (true) {
    auto page = walk_commit_graph(root, std::nullopt, after, limit, kept);
    EXPECT_TRUE(page) << page.error().text();
    if (!page || page->empty()) return pages;
    std::string text;
    JsonText json(text);
    json.begin_array();
    for (const auto& node : *page) write_json(json, node);
    json.end_array();
    pages.push_back(std::move(text));
    after = page->back().hash;
    if (between_pages) between_pages();
  }
}

// The kept walk holds the commit texts it read, and its pages are those of a walk made anew for
// each page, with the texts and after they are given up (pages then read the packs), loose and
// packed objects alike. With a commit-graph file the walk reads no commit and keeps no texts.
TEST(CommitGraphWalk, PagesFromTheWalksCommitTextsAndAfterTheyAreDroppedAreTheSame) {
  GeneratedHistory history(12, 90);
  const fs::path root = history.repo.root();
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "as imported");
    if (packed) git_in(root, {"repack", "-a", "-d", "-q"});
    const auto expected = page_texts(root, 41, nullptr);
    ASSERT_GT(expected.size(), 2u);
    KeptGraphWalkSlot kept;
    EXPECT_EQ(page_texts(root, 41, &kept), expected);
    const auto walk = *kept.lock();
    ASSERT_TRUE(walk);
    KeptCommitTexts texts = *walk->texts->lock();
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->size(), walk->order.size());
    // Given up after the first page, and after every page; once given up, nothing holds them.
    const std::weak_ptr<const CommitTexts> held = texts;
    texts.reset();
    int pages = 0;
    EXPECT_EQ(page_texts(root, 41, &kept, [&] { if (pages++ == 0) drop_kept_commit_texts(kept); }), expected);
    EXPECT_FALSE(*walk->texts->lock());
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(*kept.lock(), walk);  // the walk itself is kept
    EXPECT_EQ(page_texts(root, 41, &kept, [&] { drop_kept_commit_texts(kept); }), expected);
  }
  git_in(root, {"commit-graph", "write", "--reachable"});
  const auto expected = page_texts(root, 41, nullptr);
  KeptGraphWalkSlot kept;
  EXPECT_EQ(page_texts(root, 41, &kept), expected);
  ASSERT_TRUE(*kept.lock());
  EXPECT_FALSE(*(*kept.lock())->texts->lock());
}

// Packs of the repository the process still has open though they were deleted.
std::vector<std::string> deleted_packs_open(const fs::path& root) {
  std::vector<std::string> found;
  const std::string packs = fs::canonical(root / ".git" / "objects" / "pack").string();
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(packs) && target.ends_with(" (deleted)")) found.push_back(target);
  }
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(packs) != std::string::npos && line.ends_with(" (deleted)")) found.push_back(line);
  }
  return found;
}

// The kept walk holds none of the packs it read. A repack that writes them again (the references
// unchanged) makes the next page take a new walk, which reads the new files: the deleted ones are
// let go, whether the new pack has another name or, holding the same objects, the same one.
TEST(CommitGraphWalk, KeptWalkLetsGoOfPacksARepackReplaced) {
  GeneratedHistory history(10, 120);
  const fs::path root = history.repo.root();
  git_in(root, {"repack", "-a", "-d", "-q"});
  const auto expected = libgit2_order(root);
  KeptGraphWalkSlot kept;
  EXPECT_EQ(walk_hashes(root, &kept), expected);
  for (const bool same_name : {true, false}) {
    SCOPED_TRACE(same_name ? "the same pack written again" : "a pack of another name");
    const std::weak_ptr<const KeptGraphWalk> before = *kept.lock();
    ASSERT_FALSE(before.expired());
    EXPECT_EQ(walk_hashes(root, &kept), expected);
    EXPECT_EQ(kept.lock()->get(), before.lock().get());
    // `repack -a` packs only what references reach: an unreachable object leaves the pack as it was.
    testing::Subprocess blob("/usr/bin/git", {"-C", root.string(), "hash-object", "-w", "--stdin"});
    blob.write(std::string("one more object ") + (same_name ? "a" : "b") + "\n");
    blob.close_stdin();
    ASSERT_EQ(blob.wait(std::chrono::seconds(30)), 0);
    if (!same_name) git_in(root, {"update-ref", "refs/kept/blob", blob.read_all_stdout().substr(0, 40)});
    git_in(root, {"repack", "-a", "-d", "-q"});
    auto page = walk_commit_graph(root, 0, std::nullopt, 5, &kept);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_TRUE(before.expired());
    EXPECT_EQ(deleted_packs_open(root), std::vector<std::string>{});
    EXPECT_EQ(walk_hashes(root, &kept), expected);
  }
}

// Suite: KeptGraphWalkStress (run under ThreadSanitizer)
// Pages read on several threads through one kept walk while another thread moves a branch to a
// commit only it reaches and back, and repacks the objects, and a third gives up the walk's
// commit texts as the program does when it goes quiet: every page is the slice after its
// `after_hash` of the walk of one of the two reference states, each commit as a fresh walk reads
// it, or asks for a reload.
TEST(KeptGraphWalkStress, PagesBesideReferenceAndPackChanges) {
  GeneratedHistory history(11, 150);
  const fs::path root = history.repo.root();
  const std::string side = git_in(root, {"rev-parse", "only-tag"}).substr(0, 40);
  // Kept by a reference the graph does not walk, so that repacks keep it.
  git_in(root, {"update-ref", "refs/kept/side", side});
  git_in(root, {"tag", "-d", "only-tag"});
  git_in(root, {"repack", "-a", "-d", "-q"});
  const auto without_side = libgit2_order(root);
  git_in(root, {"update-ref", "refs/heads/side", side});
  const auto with_side = libgit2_order(root);
  ASSERT_NE(without_side, with_side);
  std::map<std::string, std::string> messages;
  {
    auto whole = walk_commit_graph(root, 0, std::nullopt, 100000);
    ASSERT_TRUE(whole);
    for (const auto& node : *whole) messages[node.hash] = node.message + "|" + node.author + "|" + node.email;
  }

  // Whether `page` follows `after` (or starts the walk) in `order`, as long as it should be.
  auto slice_of = [](const std::vector<std::string>& order, const std::optional<std::string>& after,
                     const std::vector<std::string>& page, std::size_t limit) {
    std::size_t start = 0;
    if (after) {
      auto at = std::find(order.begin(), order.end(), *after);
      if (at == order.end()) return false;
      start = static_cast<std::size_t>(at - order.begin()) + 1;
    }
    const std::size_t count = std::min(limit, order.size() - start);
    return page == std::vector<std::string>(order.begin() + static_cast<std::ptrdiff_t>(start),
                                            order.begin() + static_cast<std::ptrdiff_t>(start + count));
  };

  KeptGraphWalkSlot kept;
  std::atomic<bool> writing{true};
  std::atomic<int> pages{0};
  std::vector<std::string> faults;
  std::mutex faults_lock;
  auto reader = [&](std::size_t limit) {
    while (writing) {
      std::optional<std::string> after;
      while (true) {
        auto page = walk_commit_graph(root, std::nullopt, after, limit, &kept);
        if (!page) {
          if (page.error().text().find("reload the graph") == std::string::npos) {
            std::lock_guard lock(faults_lock);
            faults.push_back(page.error().text());
          }
          break;
        }
        std::vector<std::string> hashes;
        for (const auto& node : *page) {
          hashes.push_back(node.hash);
          const auto known = std::as_const(messages).find(node.hash);
          if (known == messages.end() || known->second != node.message + "|" + node.author + "|" + node.email) {
            std::lock_guard lock(faults_lock);
            faults.push_back("commit " + node.hash + " read as " + node.message);
          }
        }
        ++pages;
        if (!slice_of(without_side, after, hashes, limit) && !slice_of(with_side, after, hashes, limit)) {
          std::lock_guard lock(faults_lock);
          faults.push_back("page after " + after.value_or("the start") + " is neither walk's");
        }
        if (hashes.size() < limit) break;
        after = hashes.back();
      }
    }
  };
  std::vector<std::thread> readers;
  for (std::size_t limit : {13u, 29u, 64u, 200u}) readers.emplace_back(reader, limit);
  std::thread dropper([&] {
    while (writing) {
      drop_kept_commit_texts(kept);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // Each change of the references or packs waits for a few pages read beside the one before, so
  // pages meet every change however slowly a busy machine runs the readers.
  auto pages_read_beside = [&](int after) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (pages.load() < after + 4 && faults.empty()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  for (int round = 0; round < 12; ++round) {
    const int pages_before = pages.load();
    if (round % 2 == 0) {
      git_in(root, {"update-ref", "-d", "refs/heads/side"});
    } else {
      git_in(root, {"update-ref", "refs/heads/side", side});
    }
    if (round % 3 == 0) {
      testing::Subprocess blob("/usr/bin/git", {"-C", root.string(), "hash-object", "-w", "--stdin"});
      blob.write("object " + std::to_string(round) + "\n");
      blob.close_stdin();
      ASSERT_EQ(blob.wait(std::chrono::seconds(30)), 0);
      git_in(root, {"repack", "-a", "-d", "-q"});
    }
    EXPECT_TRUE(pages_read_beside(pages_before)) << "the readers read no page in 300 s";
  }
  writing = false;
  for (auto& thread : readers) thread.join();
  dropper.join();
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_GT(pages.load(), 40);
  // Afterwards each state is walked as it is.
  EXPECT_EQ(walk_hashes(root, &kept), with_side);
  git_in(root, {"update-ref", "-d", "refs/heads/side"});
  EXPECT_EQ(walk_hashes(root, &kept), without_side);
  git_in(root, {"update-ref", "refs/heads/side", side});
  EXPECT_EQ(walk_hashes(root, &kept), with_side);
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

// Anything but a valid regular file, in the single file's place, the chain's or a layer's, is
// passed over at once (a FIFO never waits for a writer, a link to /dev/zero is never read): the
// walk is the objects' own.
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
  const fs::path chains = root / ".git" / "objects" / "info" / "commit-graphs";
  const std::string layer(40, 'a');
  const std::vector<std::pair<const char*, fs::path>> places{
      {"the file", graph_file(history.repo)},
      {"the chain", chains / "commit-graph-chain"},
      {"a layer", layer_file(chains, layer)},
  };
  for (const auto& [place, file] : places) {
    for (const auto& stand_in : stand_ins) {
      SCOPED_TRACE(std::string(stand_in.what) + " in " + place);
      fs::remove_all(graph_file(history.repo));
      fs::remove_all(chains);
      fs::create_directories(chains);
      if (file == layer_file(chains, layer)) {
        std::ofstream(chains / "commit-graph-chain") << layer << "\n";
      }
      stand_in.make(file);
      const auto started = std::chrono::steady_clock::now();
      EXPECT_FALSE(load_commit_graph(root / ".git" / "objects").graph);
      KeptGraphWalkSlot kept;
      KeptCommitGraphSlot kept_file;
      std::vector<std::string> all;
      auto page = walk_commit_graph(root, 0, std::nullopt, 1000, &kept, &kept_file);
      ASSERT_TRUE(page) << page.error().text();
      for (const auto& node : *page) all.push_back(node.hash);
      EXPECT_EQ(all, expected);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // a wait on it is endless
    }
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
  ASSERT_TRUE(CommitGraphFile::load(graph_file(repo)));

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
    EXPECT_FALSE((*kept_file.lock())->graph);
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
  ASSERT_TRUE(first && first->graph);

  history.repo.commit_file("new.txt", "n", "new");
  git_in(root, {"branch", "another"});
  const auto walk_before = *kept.lock();
  ASSERT_TRUE(walk_commit_graph(root, 0, std::nullopt, 10, &kept, &kept_file));
  EXPECT_NE(*kept.lock(), walk_before);  // a new walk, on the file as read before
  EXPECT_EQ((*kept_file.lock())->graph, first->graph);

  git_in(root, {"commit-graph", "write", "--reachable"});
  auto page = walk_commit_graph(root, 0, std::nullopt, 1000, nullptr, &kept_file);
  ASSERT_TRUE(page);
  EXPECT_NE((*kept_file.lock())->graph, first->graph);
  ASSERT_TRUE((*kept_file.lock())->graph);
  EXPECT_EQ((*kept_file.lock())->graph->size(), libgit2_order(root).size());
}

}  // namespace
}  // namespace tolv::git

namespace tolv::git {
namespace {

// Writes `bytes` over the file in place, in pieces, as a backup or sync tool or `cp` does.
void rewrite_in_place(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  constexpr std::size_t kPiece = 16 * 1024;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    ASSERT_GT(::write(fd, bytes.data() + at, std::min(kPiece, bytes.size() - at)), 0);
  }
  ::close(fd);
}

// The file cut short and written back again and again under the host's walks, with the branch
// moved between pages so that each page walks anew: the host stays up and every page is the
// objects' own.
TEST(CommitGraphWalk, AFileRewrittenInPlaceUnderWalksLeavesTheHostUp) {
  GeneratedHistory history(13, 3000);
  const fs::path root = history.repo.root();
  git_in(root, {"commit-graph", "write", "--reachable"});
  const fs::path file = graph_file(history.repo);
  const std::string bytes = read_bytes(file);
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  const fs::path branch = root / ".git" / "refs" / "heads" / "main";
  ASSERT_TRUE(fs::is_regular_file(branch));
  const std::vector<std::string> tips{git_in(root, {"rev-parse", "main"}), git_in(root, {"rev-parse", "main~1"})};
  std::vector<std::vector<std::string>> expected;
  for (const auto& tip : tips) {
    testing::write_file(branch, tip + "\n");
    auto order = object_walk_order(history.repo);
    order.resize(std::min<std::size_t>(order.size(), 100));
    expected.push_back(order);
  }

  testing::TempDir home;
  testing::CommandHostClient host({{"HOME", home.path().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}});
  ASSERT_TRUE(host.call("initialize_project", {{"path", root.string()}}).contains("ok"));
  std::atomic<bool> stop = false;
  std::atomic<int> rewrites = 0;
  std::thread writer([&] {
    while (!stop) {
      rewrite_in_place(file, bytes);
      ++rewrites;
    }
  });
  for (int request = 0; request < 60; ++request) {
    testing::write_file(branch, tips[request % 2] + "\n");
    const Json page = host.call("get_commit_graph", {{"limit", 100}, {"expectedRepo", root.string()}});
    if (!page.contains("ok")) {
      ADD_FAILURE() << "request " << request << ": " << page.dump();
      break;
    }
    std::vector<std::string> hashes;
    for (const auto& node : page["ok"]) hashes.push_back(node["hash"].get<std::string>());
    EXPECT_EQ(hashes, expected[request % 2]) << "request " << request;
  }
  stop = true;
  writer.join();
  EXPECT_GT(rewrites.load(), 0);
}

}  // namespace
}  // namespace tolv::git

namespace tolv::git {
namespace {

// Two lines off main and an octopus merge of both into it, at `when`: a layer's worth of commits
// whose parents lie both in the layers below and in their own.
void add_octopus(const fs::path& root, int stage, std::int64_t when) {
  std::ostringstream out;
  const std::string late = "refs/heads/late" + std::to_string(stage);
  const std::string other = "refs/heads/other" + std::to_string(stage);
  for (int i = 0; i < 5; ++i) {
    out << "commit " << (i % 2 ? other : late) << "\ncommitter C <c@example.com> " << when + i / 2
        << " +0000\ndata 5\n" << (i % 2 ? "side" : "late") << "\n";
    if (i < 2) out << "from refs/heads/main^0\n";
    out << "\n";
  }
  out << "commit refs/heads/main\ncommitter C <c@example.com> " << when + 3 << " +0000\ndata 6\nmerge\n"
      << "from refs/heads/main^0\nmerge " << late << "\nmerge " << other << "\n\n";
  fast_import(root, out.str());
}

std::vector<std::string> chain_lines(const fs::path& folder) {
  std::vector<std::string> out;
  std::istringstream in(read_bytes(folder / "commit-graph-chain"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A history whose graph git wrote as a split chain of three layers, one per stage of commits.
struct ChainHistory {
  GeneratedHistory history{21, 150};
  fs::path root = history.repo.root();
  fs::path folder = root / ".git" / "objects" / "info" / "commit-graphs";
  std::vector<std::string> layers;
  std::map<fs::path, std::string> pristine;

  ChainHistory() {
    git_in(root, {"checkout", "-q", "-f", "main"});
    for (int stage = 0; stage < 3; ++stage) {
      if (stage > 0) add_octopus(root, stage, 1'700'000'000 + stage * 10);
      git_in(root, {"commit-graph", "write", "--reachable", "--split=no-merge"});
    }
    add_octopus(root, 3, 1'700'000'100);  // commits no layer holds
    layers = chain_lines(folder);
    for (const auto& entry : fs::directory_iterator(folder)) {
      pristine[entry.path()] = read_bytes(entry.path());
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }
  }
  void restore() {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [path, bytes] : pristine) std::ofstream(path, std::ios::binary) << bytes;
  }
  void write_chain(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    write_bytes(folder / "commit-graph-chain", text);
  }
};

TEST(CommitGraphChain, GitsSplitChainGivesTheObjectsPagesAndADamagedOneIsSetAside) {
  ChainHistory chain;
  ASSERT_EQ(chain.layers.size(), 3u);
  ASSERT_FALSE(fs::exists(graph_file(chain.history.repo)));
  const auto expected = libgit2_order(chain.root);

  // Every position of the whole chain against git: ids and parents, across the layers.
  auto loaded = load_commit_graph(chain.root / ".git" / "objects");
  ASSERT_TRUE(loaded.graph);
  ASSERT_EQ(loaded.graph->size(), expected.size() - 6);
  std::map<std::string, std::string> parents_of;
  std::istringstream listing(git_in(chain.root, {"rev-list", "--all", "--parents"}));
  for (std::string line; std::getline(listing, line);) parents_of[line.substr(0, 40)] = line.size() > 41 ? line.substr(41) : "";
  CommitGraphFile::CommitData commit;
  for (std::uint32_t at = 0; at < loaded.graph->size(); ++at) {
    const std::string id = oid_to_hex(loaded.graph->id_at(at));
    ASSERT_TRUE(loaded.graph->read_commit(at, commit)) << at;
    std::string parents;
    for (auto parent : commit.parents) parents += (parents.empty() ? "" : " ") + oid_to_hex(loaded.graph->id_at(parent));
    EXPECT_EQ(parents, parents_of[id]) << id;
    EXPECT_EQ(loaded.graph->position_of(loaded.graph->id_at(at)), at);
  }

  const auto swap_first_ids = [&](const std::string& layer) {
    std::string bytes = read_bytes(layer_file(chain.folder, layer));
    const std::size_t ids = chunk_offset(bytes, "OIDL");
    std::swap_ranges(bytes.begin() + ids, bytes.begin() + ids + 20, bytes.begin() + ids + 20);
    write_bytes(layer_file(chain.folder, layer), with_checksum(bytes));
  };
  // The top layer with its list of base graphs naming the lowest layer twice (as many bases as its
  // place gives, but not the ones below it), saved under its new checksum and listed so.
  const auto rebase_top_layer = [&] {
    std::string bytes = read_bytes(layer_file(chain.folder, chain.layers[2]));
    const std::size_t bases = chunk_offset(bytes, "BASE");
    ASSERT_NE(bases, 0u);
    ASSERT_NE(bytes.compare(bases + 20, 20, bytes, bases, 20), 0);
    bytes.replace(bases + 20, 20, bytes, bases, 20);
    bytes = with_checksum(std::move(bytes));
    std::string id;
    for (std::size_t at = bytes.size() - 20; at < bytes.size(); ++at) {
      static const char* digits = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(bytes[at]);
      id += digits[byte >> 4];
      id += digits[byte & 15];
    }
    std::ofstream(layer_file(chain.folder, id), std::ios::binary) << bytes;
    chain.write_chain({chain.layers[0], chain.layers[1], id});
  };
  // A copy of the second layer under another name, which the chain then lists.
  const std::string wrong(40, 'a');
  struct ChainCase {
    const char* what;
    std::function<void()> change;
    std::size_t commits;  // in the graph used; 0 when it is set aside
  };
  const std::vector<ChainCase> cases{
      {"three layers", [] {}, expected.size() - 6},
      {"two layers", [&] { chain.write_chain({chain.layers[0], chain.layers[1]}); }, expected.size() - 12},
      {"one layer", [&] { chain.write_chain({chain.layers[0]}); }, expected.size() - 18},
      {"a layer's ids out of order", [&] { swap_first_ids(chain.layers[1]); }, 0},
      {"a layer missing", [&] { fs::remove(layer_file(chain.folder, chain.layers[1])); }, 0},
      {"a hash no layer has",
       [&] { chain.write_chain({chain.layers[0], wrong, chain.layers[2]}); }, 0},
      {"a layer under another graph's name",
       [&] {
         fs::copy_file(layer_file(chain.folder, chain.layers[1]), layer_file(chain.folder, wrong));
         chain.write_chain({chain.layers[0], wrong});
       },
       0},
      {"layers out of order", [&] { chain.write_chain({chain.layers[1], chain.layers[0]}); }, 0},
      {"a layer built on other bases than the layers below it", rebase_top_layer, 0},
      {"a line that is no id", [&] { chain.write_chain({chain.layers[0], "not a hash"}); }, 0},
  };
  for (const auto& chain_case : cases) {
    SCOPED_TRACE(chain_case.what);
    chain.restore();
    chain_case.change();
    EXPECT_EQ(walk_hashes(chain.root), expected);
    KeptGraphWalkSlot kept;
    KeptCommitGraphSlot kept_file;
    auto page = walk_commit_graph(chain.root, 0, std::nullopt, 1000, &kept, &kept_file);
    ASSERT_TRUE(page) << page.error().text();
    std::vector<std::string> all;
    for (const auto& node : *page) all.push_back(node.hash);
    EXPECT_EQ(all, expected);
    ASSERT_TRUE(*kept_file.lock());
    const auto& graph = (*kept_file.lock())->graph;
    EXPECT_EQ(graph ? graph->size() : 0u, chain_case.commits);
    EXPECT_EQ((*kept.lock())->used_graph_file, chain_case.commits != 0);
  }

  // The kept chain serves while none of its files changes, and is read anew when git adds a layer.
  chain.restore();
  KeptCommitGraphSlot kept_file;
  ASSERT_TRUE(walk_commit_graph(chain.root, 0, std::nullopt, 10, nullptr, &kept_file));
  const auto first = (*kept_file.lock())->graph;
  ASSERT_TRUE(first);
  ASSERT_TRUE(walk_commit_graph(chain.root, 0, std::nullopt, 10, nullptr, &kept_file));
  EXPECT_EQ((*kept_file.lock())->graph, first);
  git_in(chain.root, {"commit-graph", "write", "--reachable", "--split=no-merge"});
  ASSERT_EQ(chain_lines(chain.folder).size(), 4u);
  ASSERT_TRUE(walk_commit_graph(chain.root, 0, std::nullopt, 10, nullptr, &kept_file));
  ASSERT_TRUE((*kept_file.lock())->graph);
  EXPECT_EQ((*kept_file.lock())->graph->size(), expected.size());
}

}  // namespace
}  // namespace tolv::git
