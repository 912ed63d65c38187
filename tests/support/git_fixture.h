#pragma once
// Real repositories for tests, made with the `git` command line in a temporary folder.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tolv::testing {

// Runs git in `dir` (author and committer fixed); fails the test when git fails. Trimmed stdout.
std::string git_in(const std::filesystem::path& dir, const std::vector<std::string>& args);

// Runs git in `dir` like `git_in` but lets it fail (a merge that stops on conflicts); true on success.
bool git_try(const std::filesystem::path& dir, const std::vector<std::string>& args);

void write_file(const std::filesystem::path& path, const std::string& content);

// The whole file, byte for byte; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// Everything a refused write must leave as it was: the refs, HEAD, the index file's bytes, every
// file directly in .git (state files, messages, ORIG_HEAD), whether a stash exists, and every
// working file with its content.
std::string repository_state(const std::filesystem::path& root);

// `git status --porcelain=v1 -uall` in `root`.
std::string status_porcelain(const std::filesystem::path& root);
// Every `*.lock` file under the repository's `.git` folder.
std::vector<std::filesystem::path> lock_files(const std::filesystem::path& root);

// Commits a link "link" to f.txt and a submodule entry "module" (at HEAD), then replaces both
// with plain files in the working tree: two type changes, unstaged.
void replace_link_and_submodule_with_files(const std::filesystem::path& root, const std::string& head);

// Removes the working file `name` and makes a repository with one commit in its place.
void replace_file_with_repository(const std::filesystem::path& root, const std::string& name);

// One case of a table of working trees: its name and what it does to a repository's root.
struct TreeChange {
  const char* name;
  std::function<void(const std::filesystem::path&)> apply;
};

// A temporary folder holding a repository "repo" with one commit of "README.md".
class TempRepo {
 public:
  explicit TempRepo(bool bare = false);
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& dir() const { return temp_.path(); }
  std::string commit_file(const std::string& name, const std::string& content, const std::string& message);
  std::string head() const;

 private:
  TempDir temp_;
  std::filesystem::path root_;
};

}  // namespace tolv::testing
