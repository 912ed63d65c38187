/*
 * Builds and inspects real repositories by running the git command line. git_in and git_try share
 * the same fixed settings but differ on failure: git_in records a test failure and carries on,
 * git_try just returns false. The other helpers and TempRepo build on git_in and write_file, so a
 * broken setup step shows up in the test that used it.
 */
#include "support/git_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "git/core/git_command.h"

namespace tolv::testing {

namespace {

// The -c options must stand before the subcommand, so the caller's arguments go last. They
// override git's config files: commits work on a machine with no identity set and are not signed.
std::vector<std::string> with_test_identity(const std::vector<std::string>& args) {
  std::vector<std::string> full{"-c", "user.name=Tolv Test", "-c", "user.email=test@example.invalid",
                                "-c", "init.defaultBranch=main", "-c", "commit.gpgsign=false"};
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

}  // namespace

bool git_try(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  auto output = git::git_command(dir, with_test_identity(args));
  return output && output->success();
}

std::string git_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  auto output = git::git_command(dir, with_test_identity(args));
  EXPECT_TRUE(output) << (output ? "" : output.error().text());
  if (!output) return {};
  EXPECT_TRUE(output->success()) << "git failed: " << output->err;
  return git::decode_trimmed(output->out);
}

std::string repository_state(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  // The index goes in as a hash of its bytes, so the loop over .git below leaves it out.
  std::string state = git_in(root, {"for-each-ref", "--format=%(refname) %(objectname)"}) + "\nHEAD " +
                      read_text(root / ".git" / "HEAD") + "index " + git_in(root, {"hash-object", ".git/index"});
  for (const auto& entry : fs::directory_iterator(root / ".git")) {
    if (entry.is_regular_file() && entry.path().filename() != "index") {
      state += "\n" + entry.path().filename().string() + ": " + read_text(entry.path());
    }
  }
  for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->path().filename() == ".git") {
      // Needs the iterator itself, hence no range-for. Without it the walk would descend into
      // .git, and into the .git of nested repositories.
      entry.disable_recursion_pending();
      continue;
    }
    if (entry->is_regular_file()) state += "\n" + fs::relative(entry->path(), root).string() + ": " + read_text(entry->path());
  }
  return state + "\nstash " + (fs::exists(root / ".git" / "refs" / "stash") ? "yes" : "no");
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so a git command run next sees the
  // full content.
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::filesystem::path> lock_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> locks;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / ".git")) {
    if (entry.path().extension() == ".lock") locks.push_back(entry.path());
  }
  return locks;
}

std::string status_porcelain(const std::filesystem::path& root) {
  auto output = git::git_command(root, {"status", "--porcelain=v1", "-uall"});
  EXPECT_TRUE(output && output->success());
  // Returned untrimmed because a leading space is a status column: " M README.md" means changed in
  // the working tree only.
  return output ? output->out : "";
}

TempRepo::TempRepo(bool bare) : root_(temp_.path() / "repo") {
  std::filesystem::create_directories(root_);
  // A bare repository gets no commit, so head() has nothing to resolve there.
  if (bare) {
    git_in(root_, {"init", "--bare", "-q"});
    return;
  }
  git_in(root_, {"init", "-q"});
  commit_file("README.md", "hello\n", "Initial commit");
}

// The content must differ from what is committed, or git finds nothing to commit and the test
// fails. Returns the new commit's hash.
std::string TempRepo::commit_file(const std::string& name, const std::string& content, const std::string& message) {
  write_file(root_ / name, content);
  git_in(root_, {"add", "--", name});
  git_in(root_, {"commit", "-q", "-m", message});
  return head();
}

std::string TempRepo::head() const { return git_in(root_, {"rev-parse", "HEAD"}); }

void replace_link_and_submodule_with_files(const std::filesystem::path& root, const std::string& head) {
  std::filesystem::create_symlink("f.txt", root / "link");
  git_in(root, {"add", "link"});
  // Writes the entry straight into the index, as there is no "module" folder to add. Mode 160000
  // marks a commit of another repository.
  git_in(root, {"update-index", "--add", "--cacheinfo", "160000," + head + ",module"});
  git_in(root, {"commit", "-q", "-m", "link and module"});
  // The link must go first: opening it for writing would follow it and overwrite f.txt.
  std::filesystem::remove(root / "link");
  write_file(root / "link", "now a file\n");
  write_file(root / "module", "a file\n");
}

void replace_file_with_repository(const std::filesystem::path& root, const std::string& name) {
  // Frees the name so that git init can create a folder there; the outer index still lists it as a
  // file.
  std::filesystem::remove(root / name);
  git_in(root, {"init", "-q", name});
  write_file(root / name / "inner.txt", "inner\n");
  git_in(root / name, {"add", "inner.txt"});
  git_in(root / name, {"commit", "-q", "-m", "inner"});
}

}  // namespace tolv::testing
