// Status and the unstaged diff give the same answer whether libgit2 looks at every file or only
// at the candidate paths the folder scan finds.
#include "git/changes/worktree_candidates.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "git/changes/diff_queries.h"
#include "git/changes/status.h"
#include "git/core/repository_open.h"
#include "json/to_json.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::TempRepo;
using testing::TreeChange;
using testing::write_file;

std::string status_text(const fs::path& root, WorktreeScan scan) {
  auto rows = collect_status(root, scan);
  if (!rows) return "error: " + rows.error().text();
  return to_json(rows.value()).dump();
}

std::string unstaged_diff_text(const fs::path& root, WorktreeScan scan) {
  auto files = diff_working_tree(root, false, std::nullopt, scan);
  if (!files) return "error: " + files.error().text();
  return to_json(files.value()).dump();
}

void expect_same_answers(const fs::path& root) {
  const std::string status = status_text(root, WorktreeScan::every_file);
  EXPECT_EQ(status_text(root, WorktreeScan::changed_only), status);
  const std::string diff = unstaged_diff_text(root, WorktreeScan::every_file);
  EXPECT_EQ(unstaged_diff_text(root, WorktreeScan::changed_only), diff);
}

std::optional<std::vector<std::string>> candidates_of(const fs::path& root) {
  auto repo = open_repository(root);
  EXPECT_TRUE(repo);
  Index index;
  EXPECT_EQ(git_repository_index(out(index), repo->get()), 0);
  return worktree_candidates(repo->get(), index.get());
}

// Names that sort around folder boundaries ("a" < "a-b" < "a.txt" < "a/..." < "a0"), each
// committed, so every change below lands next to a neighbour of the other kind.
// Files older than the index are not racily clean: only paths changed after this are candidates.
void age_files_behind_the_index(const fs::path& root) {
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.path().string().find("/.git") == std::string::npos && item.is_regular_file()) {
      fs::last_write_time(item.path(), an_hour_ago);
    }
  }
  git_in(root, {"update-index", "-q", "--really-refresh"});
}

void commit_boundary_tree(const fs::path& root) {
  for (const char* name : {"a-b", "a.txt", "a/b.txt", "a/c/d.txt", "a0", "ab/x.txt", "b/inner/deep.txt", "gone/one.txt",
                           "gone/two.txt", "kind/file.txt", "lines.txt", "run.sh", "sub/.gitignore", "sub/keep.txt"}) {
    write_file(root / name, std::string("first version of ") + name + "\n");
  }
  write_file(root / "sub/.gitignore", "*.tmp\n");
  write_file(root / ".gitignore", "*.log\nbuild/\n");
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "boundary tree"});
  age_files_behind_the_index(root);
}

TEST(WorktreeCandidates, StatusAndDiffMatchALookAtEveryFile) {
  const TreeChange scenarios[] = {
      {"clean", [](const fs::path&) {}},
      {"edits beside folder boundaries",
       [](const fs::path& root) {
         write_file(root / "a-b", "edited\n");
         write_file(root / "a/c/d.txt", "edited\n");
         write_file(root / "a0", "edited\n");
         write_file(root / "a.txt", "edited\n");
       }},
      {"untracked files, folders and ignored ones",
       [](const fs::path& root) {
         write_file(root / "a/new.txt", "new\n");
         write_file(root / "a.new", "new\n");
         write_file(root / "fresh/one.txt", "new\n");
         write_file(root / "fresh/deeper/two.txt", "new\n");
         write_file(root / "only_ignored/x.log", "ignored\n");
         write_file(root / "build/out.o", "ignored\n");
         write_file(root / "sub/scratch.tmp", "ignored below sub\n");
         write_file(root / "scratch.tmp", "not ignored at the root\n");
         fs::create_directories(root / "empty/folder");
       }},
      {"new files deep in unchanged folders",
       [](const fs::path& root) {
         write_file(root / "b/inner/new.txt", "new\n");
         write_file(root / "b/inner/newer/x.txt", "new\n");
         write_file(root / "a/c/e/f.txt", "new\n");
       }},
      {"files taken out of the index",
       [](const fs::path& root) {
         git_in(root, {"rm", "-q", "--cached", "b/inner/deep.txt"});
         git_in(root, {"rm", "-q", "gone/one.txt"});
         git_in(root, {"rm", "-q", "--cached", "sub/keep.txt"});
       }},
      {"deleted files and a deleted folder",
       [](const fs::path& root) {
         fs::remove_all(root / "gone");
         fs::remove(root / "a/b.txt");
       }},
      {"a file becomes a folder and a folder a file",
       [](const fs::path& root) {
         fs::remove(root / "a0");
         write_file(root / "a0/inside.txt", "now a folder\n");
         fs::remove_all(root / "kind");
         write_file(root / "kind", "now a file\n");
       }},
      {"executable bit and symlinks",
       [](const fs::path& root) {
         fs::permissions(root / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
         fs::remove(root / "lines.txt");
         fs::create_symlink("a.txt", root / "lines.txt");
         fs::create_symlink("b", root / "link_to_folder");
       }},
      {"staged changes and a rename",
       [](const fs::path& root) {
         write_file(root / "a.txt", "staged\n");
         git_in(root, {"add", "a.txt"});
         git_in(root, {"mv", "ab/x.txt", "ab/y.txt"});
         write_file(root / "moved.txt", "first version of lines.txt\n");
         fs::remove(root / "lines.txt");
       }},
      {"a folder replaced by a link to one",
       [](const fs::path& root) {
         fs::remove_all(root / "b");
         write_file(root / "elsewhere/inner/deep.txt", "first version of b/inner/deep.txt\n");
         fs::create_symlink("elsewhere", root / "b");
       }},
      {"nested repositories inside a tracked and an untracked folder",
       [](const fs::path& root) {
         git_in(root, {"init", "-q", "a/c"});
         git_in(root, {"init", "-q", "fresh"});
         write_file(root / "fresh/x.txt", "x\n");
       }},
      {"intent to add",
       [](const fs::path& root) {
         write_file(root / "later.txt", "later\n");
         git_in(root, {"add", "-N", "later.txt"});
       }},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    TempRepo repo;
    commit_boundary_tree(repo.root());
    scenario.apply(repo.root());
    expect_same_answers(repo.root());
  }
}

TEST(WorktreeCandidates, ManyChangesSpreadOverFoldersKeepTheirOrder) {
  TempRepo repo;
  const fs::path& root = repo.root();
  auto name = [](int folder, int file, const std::string& tail) {
    return "d" + std::to_string(folder) + "/u" + std::to_string(file) + tail;
  };
  for (int folder = 0; folder < 12; ++folder) {
    for (int file = 0; file < 10; ++file) {
      write_file(root / name(folder, file, ".txt"), "line one\nline two " + std::to_string(file) + "\n");
    }
  }
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "many"});
  // Pairs of a new folder "u1" and an edited "u1.txt": the folder's files come after "u1.txt" in
  // the answer although "u1" comes first, wherever the work is split.
  for (int folder = 0; folder < 12; ++folder) {
    for (int file = 0; file < 10; ++file) {
      write_file(root / name(folder, file, ".txt"), "changed\n");
      write_file(root / name(folder, file, "/inside.txt"), "new\n");
    }
  }
  expect_same_answers(root);

  // Two parts fail on a non-UTF-8 name: the error is the one for the first name of all.
  const fs::path late = root / "d9" / std::string("\xfe-late.txt");
  const fs::path early = root / "d2" / std::string("\xff-early.txt");
  write_file(late, "late\n");
  write_file(early, "early\n");
  expect_same_answers(root);
  EXPECT_NE(unstaged_diff_text(root, WorktreeScan::changed_only).find("d2/"), std::string::npos);
  fs::remove(late);
  fs::remove(early);

  // A deleted file among them turns on rename detection across every part.
  git_in(root, {"checkout", "--", "d0/u1.txt"});
  fs::remove(root / "d0/u1.txt");
  write_file(root / "d9/moved.txt", "line one\nline two 1\n");
  expect_same_answers(root);
  EXPECT_NE(unstaged_diff_text(root, WorktreeScan::changed_only).find("\"renamed\""), std::string::npos);
}

// A folder of more files than one job looks at is looked at in several: every change in it is
// found, whichever job holds it, and status and the unstaged diff answer as a look at every file.
TEST(WorktreeCandidates, AFolderOfThousandsOfFilesIsLookedAtWhole) {
  TempRepo repo;
  const fs::path& root = repo.root();
  auto name = [](int file) { return "big/f" + std::to_string(1000 + file) + ".txt"; };
  for (int file = 0; file < 1200; ++file) write_file(root / name(file), "line " + std::to_string(file) + "\n");
  write_file(root / "big/inner/deep.txt", "deep\n");
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "big folder"});
  age_files_behind_the_index(root);
  ASSERT_EQ(candidates_of(root), std::vector<std::string>{});

  std::vector<std::string> expected;
  for (int file = 7; file < 1200; file += 150) {
    write_file(root / name(file), "changed " + std::to_string(file) + "\n");
    expected.push_back(name(file));
  }
  for (int file = 100; file < 1200; file += 400) {
    fs::remove(root / name(file));
    expected.push_back(name(file));
  }
  write_file(root / "big/new.txt", "new\n");
  expected.push_back("big/new.txt");
  write_file(root / "big/inner/deep.txt", "deeper\n");
  expected.push_back("big/inner/deep.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(candidates_of(root), expected);
  expect_same_answers(root);
}

TEST(WorktreeCandidates, ConflictsGitlinksAndRacyFiles) {
  TempRepo repo;
  const fs::path& root = repo.root();
  commit_boundary_tree(root);

  // An edit of the same size in the second the index was written: only its content tells.
  write_file(root / "a.txt", "first version of a.txt\n");
  git_in(root, {"add", "a.txt"});
  write_file(root / "a.txt", "FIRST version of a.txt\n");
  expect_same_answers(root);

  TempRepo nested;
  git_in(root, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", nested.root().string(), "mod"});
  git_in(root, {"commit", "-q", "-am", "with a submodule"});
  write_file(root / "mod/README.md", "changed inside\n");
  expect_same_answers(root);

  git_in(root, {"checkout", "-q", "-b", "side"});
  write_file(root / "a-b", "side\n");
  git_in(root, {"commit", "-q", "-am", "side"});
  git_in(root, {"checkout", "-q", "-"});
  write_file(root / "a-b", "main\n");
  git_in(root, {"commit", "-q", "-am", "main"});
  ASSERT_FALSE(testing::git_try(root, {"merge", "side"}));
  expect_same_answers(root);
}

// A same-size edit in the tick the index was written leaves every stat field as the index
// recorded it; only the entry being as new as the index file tells that the content may differ.
// Kernels that stamp a file anew after each look at it cannot produce this on their own, so the
// index is written with the edited file's stat data and the old content's id, and its own time
// is set to the entry's.
TEST(WorktreeCandidates, EntryAsNewAsTheIndexIsACandidateEvenWhenItsStatMatches) {
  TempRepo repo;
  const fs::path& root = repo.root();
  repo.commit_file("a.txt", "one\n", "one");
  const fs::path file = root / "a.txt";
  write_file(file, "two\n");
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(file, an_hour_ago);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  {
    auto opened = open_repository(root);
    ASSERT_TRUE(opened);
    Index index;
    ASSERT_EQ(git_repository_index(out(index), opened->get()), 0);
    git_index_entry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.path = "a.txt";
    entry.mode = GIT_FILEMODE_BLOB;
    ASSERT_EQ(git_oid_fromstr(&entry.id, git_in(root, {"rev-parse", "HEAD:a.txt"}).c_str()), 0);
    entry.file_size = static_cast<std::uint32_t>(st.st_size);
    entry.mtime = {static_cast<std::int32_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    entry.ctime = {static_cast<std::int32_t>(st.st_ctim.tv_sec), static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
    entry.dev = static_cast<std::uint32_t>(st.st_dev);
    entry.ino = static_cast<std::uint32_t>(st.st_ino);
    entry.uid = st.st_uid;
    entry.gid = st.st_gid;
    ASSERT_EQ(git_index_add(index.get(), &entry), 0);
    ASSERT_EQ(git_index_write(index.get()), 0);
  }
  fs::last_write_time(root / ".git/index", an_hour_ago);

  const auto candidates = candidates_of(root);
  ASSERT_TRUE(candidates);
  // Every entry is as new as the index now, README.md too.
  EXPECT_EQ(*candidates, (std::vector<std::string>{"README.md", "a.txt"}));
  expect_same_answers(root);
  EXPECT_NE(status_text(root, WorktreeScan::changed_only).find("a.txt"), std::string::npos);
  EXPECT_EQ(testing::status_porcelain(root), " M a.txt\n");
}

TEST(WorktreeCandidates, CleanTreeHasNoneAndCaseInsensitiveIndexIsNotScanned) {
  TempRepo repo;
  commit_boundary_tree(repo.root());
  // Files written in the second the index was are racily clean, so candidates, until the index
  // is written again a second later.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  testing::git_try(repo.root(), {"update-index", "-q", "--refresh"});
  auto clean = candidates_of(repo.root());
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->empty());

  write_file(repo.root() / "a/c/d.txt", "edited\n");
  write_file(repo.root() / "fresh/one.txt", "new\n");
  EXPECT_EQ(candidates_of(repo.root()), (std::vector<std::string>{"a/c/d.txt", "fresh"}));

  git_in(repo.root(), {"config", "core.ignorecase", "true"});
  EXPECT_FALSE(candidates_of(repo.root()));
  expect_same_answers(repo.root());
}

TEST(WorktreeCandidates, OutermostPathsAreSortedWithoutPathsBelowAnother) {
  EXPECT_EQ(outermost_paths({"a/b", "a.txt", "a", "ab", "a.txt", "a-b/c", "a-b"}),
            (std::vector<std::string>{"a", "a-b", "a.txt", "ab"}));
  EXPECT_EQ(outermost_paths({"x/y/z", "x/y", "x/yz"}), (std::vector<std::string>{"x/y", "x/yz"}));
  EXPECT_TRUE(outermost_paths({}).empty());
}

}  // namespace
}  // namespace tolv::git
