#include "support/diff_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "git/changes/diff_queries.h"
#include "git/core/git_command.h"

namespace tolv::testing {

DiffSession::DiffSession(const std::filesystem::path& root) : root_(root) {
  state_.git_state = std::make_shared<RwLock<git::GitState>>();
  state_.repo_switch_lock = std::make_shared<FifoMutex>();
  state_.auth_manager = std::make_shared<AuthManager>();
  EXPECT_TRUE(state_.git_state->read()->open_active_repository(root));
}

git::DiffHunk DiffSession::hunk(const std::string& path, bool staged) const {
  auto files = git::diff_working_tree(root_, staged, path);
  EXPECT_TRUE(files) << (files ? "" : files.error().text());
  if (!files || files->size() != 1 || (*files)[0].hunks.size() != 1) {
    ADD_FAILURE() << "expected one hunk for " << path;
    return {};
  }
  return (*files)[0].hunks[0];
}

std::string DiffSession::run(const std::function<git::GitStatus(git::RepoGuard&)>& operation) {
  auto guard = git::ensure_expected_repo(state_, root_.string());
  if (!guard) return guard.error();
  auto done = operation(*guard);
  return done ? "ok" : done.error().text();
}

std::string DiffSession::index_text(const std::string& path) const {
  auto shown = git::git_command(root_, {"show", ":" + path});
  if (!shown || !shown->success()) return "<absent>";
  return std::string(shown->out.begin(), shown->out.end());
}

std::string DiffSession::file_text(const std::string& path) const {
  std::ifstream in(root_ / path, std::ios::binary);
  if (!in) return "<absent>";
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace tolv::testing
