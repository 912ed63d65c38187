#pragma once
// A repository for rebases: an identity of its own, and five commits on main after the initial
// one, with distinct authors and dates (one at -0530).
#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/git_fixture.h"

namespace tolv::testing {

class RebaseRepo {
 public:
  RebaseRepo();
  const std::filesystem::path& root() const { return repo_.root(); }
  const std::filesystem::path& dir() const { return repo_.dir(); }

  // Commits `content` to `file` as `author` ("Name <email>") at `date` (Git's date format).
  std::string commit_as(const std::string& file, const std::string& content, const std::string& message,
                        const std::string& author, const std::string& date);

  // Five commits: one (a.txt), two (b.txt), three (a.txt again), four (c.txt), five (b.txt again).
  std::vector<std::string> add_five_commits();

  std::string base;  // the initial commit

 private:
  TempRepo repo_;
};

// Each commit of base..main, oldest first: tree, author name, e-mail and raw date, and message.
std::string rewritten_history(const std::filesystem::path& root, const std::string& base);

// The todo of the crash test over the five commits: pick one, reword two as "two reworded\n",
// squash three, pick five, pick four.
Json five_step_todo(const std::vector<std::string>& commits);

}  // namespace tolv::testing
