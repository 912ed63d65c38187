#include "git/core/buffered_worktree_reads.h"

#include <git2.h>
#include <gtest/gtest.h>

#include "git/core/libgit2.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::TempRepo;
using testing::write_file;

using FilterList = Handle<git_filter_list, git_filter_list_free>;

// A diff reads a working file through the filters as libgit2 measured it: `read` stands for the
// bytes of that read. Answers the text read, or the error.
std::string diff_read(const std::filesystem::path& root, const char* path, std::string_view read) {
  ensure_libgit2();
  Repository repo;
  EXPECT_EQ(git_repository_open(out(repo), root.c_str()), 0);
  FilterList filters;
  EXPECT_EQ(git_filter_list_load(out(filters), repo.get(), nullptr, path, GIT_FILTER_TO_ODB, GIT_FILTER_ALLOW_UNSAFE), 0);
  if (!filters) return "not filtered";
  Buf converted;
  if (git_filter_list_apply_to_buffer(converted.get(), filters.get(), read.data(), read.size()) != 0) {
    return "ERROR: " + std::string(git_error_last() ? git_error_last()->message : "");
  }
  return converted.str();
}

// The file written between libgit2's measure of it (empty) and the filter's look (bytes): the read
// of no bytes fails, rather than giving libgit2 an empty result it would free as its own.
TEST(BufferedWorktreeReads, AFileWrittenAfterItWasMeasuredEmptyFailsItsRead) {
  TempRepo repo;
  repo.commit_file("a.txt", "", "empty");
  write_file(repo.root() / "a.txt", "written since\n");
  EXPECT_EQ(diff_read(repo.root(), "a.txt", "written since\n"), "written since\n");
  EXPECT_EQ(diff_read(repo.root(), "a.txt", ""),
            "ERROR: 'a.txt' changed while its diff was being read; refresh and try again");
  // Empty now too: read as libgit2 reads it, without the filter.
  write_file(repo.root() / "a.txt", "");
  EXPECT_EQ(diff_read(repo.root(), "a.txt", ""), "not filtered");
}

}  // namespace
}  // namespace tolv::git
