#pragma once
// A repository whose ".txt" files pass a rot13 filter driver of the tests' own, and what git says
// of a repository's index, files and status, for comparing a Tolv command's result with git's own
// on a twin.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "json/json.h"

#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv::testing {

// rot13 that refuses to run without the path of a text file as its argument.
extern const char* const kRotScript;
// rot13 as git's long-running filter process; each start adds its process id to the file named
// by its argument.
extern const std::string kRotProcess;

enum class Rot { Commands, Process };

// Sets the driver "rot" up in `root`'s configuration (`.git/rot13.sh` or `.git/rot13.py` written
// there), required or not.
void configure_rot_driver(const std::filesystem::path& root, Rot rot, bool required = true);

// main: ".gitattributes" "*.txt filter=rot", s.txt "Hello secret", "my notes.txt" and a plain
// README.md; "other" changes s.txt and adds n.txt. The files were written through the driver by git.
class RotRepo : public TempRepo {
 public:
  explicit RotRepo(Rot rot, bool required = true);
};

// What git says of a repository: its index entries, HEAD's tree, the stash's trees, status and
// every working file's bytes (those of submodules too).
std::string git_view(const std::filesystem::path& root);

// The repository copied beside itself, for git to make the same change on.
class Twin {
 public:
  explicit Twin(const std::filesystem::path& root);
  const std::filesystem::path& root() const { return root_; }

 private:
  TempDir dir_;
  std::filesystem::path root_;
};

// A write made on one twin by a Tolv command and on the other by git.
struct TwinWrite {
  const char* name;
  std::function<void(const std::filesystem::path&)> prepare;  // on both twins
  std::string command;
  std::function<Json(const std::filesystem::path&)> args;
  std::vector<std::string> git_args;
  std::vector<std::string> git_then = {};  // a second git command, where git's write takes two
};

// Each write on two copies of `base`, Tolv's on one and git's on the other: what git says of both
// and the trees of their last three commits (commits differ from git's by their time) are equal.
void expect_writes_as_git(const std::filesystem::path& base, const std::vector<TwinWrite>& writes);

}  // namespace tolv::testing
