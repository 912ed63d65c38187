#include "support/rebase_fixture.h"

namespace tolv::testing {

RebaseRepo::RebaseRepo() {
  git_in(root(), {"config", "user.name", "Config Person"});
  git_in(root(), {"config", "user.email", "config@example.invalid"});
  git_in(root(), {"config", "commit.gpgsign", "false"});
  base = repo_.head();
}

std::string RebaseRepo::commit_as(const std::string& file, const std::string& content, const std::string& message,
                                  const std::string& author, const std::string& date) {
  write_file(root() / file, content);
  git_in(root(), {"add", "--", file});
  // `--author` and `--date` set the author's side only, not the committer or the commit time.
  git_in(root(), {"commit", "-q", "--allow-empty-message", "--author=" + author, "--date=" + date, "-m", message});
  return repo_.head();
}

std::vector<std::string> RebaseRepo::add_five_commits() {
  // A braced list is evaluated left to right, so the commits are made in this order.
  return {
      commit_as("a.txt", "a1\n", "one", "Ann One <ann@example.invalid>", "2001-02-03T04:05:06-0530"),
      commit_as("b.txt", "b1\n", "two", "Bo Two <bo@example.invalid>", "2002-03-04T05:06:07+0545"),
      commit_as("a.txt", "a2\n", "three\n\nwith a body", "Cy Three <cy@example.invalid>", "2003-04-05T06:07:08+0000"),
      commit_as("c.txt", "c1\n", "four", "Di Four <di@example.invalid>", "2004-05-06T07:08:09+0100"),
      commit_as("b.txt", "b2\n", "five", "Ed Five <ed@example.invalid>", "2005-06-07T08:09:10-0800"),
  };
}

std::string rewritten_history(const std::filesystem::path& root, const std::string& base) {
  return git_in(root, {"log", "--reverse", "--date=raw", "--format=%T %an <%ae> %ad%n%B%n--", base + "..main"});
}

// `commits` needs at least five ids. The five steps leave four commits: one, two with three folded
// in, five, four. Five and four touch different files, so swapping them makes no conflict.
Json five_step_todo(const std::vector<std::string>& commits) {
  auto op = [](const char* action, const std::string& commit, Json message = nullptr) {
    return Json{{"action", action}, {"commit_hash", commit}, {"message", std::move(message)}};
  };
  return Json::array({op("pick", commits[0]), op("reword", commits[1], "two reworded\n"), op("squash", commits[2]),
                      op("pick", commits[4]), op("pick", commits[3])});
}

}  // namespace tolv::testing
