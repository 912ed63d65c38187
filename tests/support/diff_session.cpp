/*
 * Runs diff operations against one repository path and reads the outcome back from the index or
 * the working tree. Failures come back as plain text, so a test can compare any result with a
 * single string.
 */
#include "support/diff_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "git/changes/diff_queries.h"
#include "git/core/git_command.h"
#include "support/diff_hunks.h"

namespace tolv::testing {

DiffSession::DiffSession(const std::filesystem::path& root) : root_(root) {}

git::DiffHunk DiffSession::hunk(const std::string& path, bool staged) const {
  auto files = git::diff_working_tree(root_, staged, path);
  EXPECT_TRUE(files) << (files ? "" : files.error().text());
  // Exactly one file record holding exactly one hunk is accepted. Otherwise the test is marked
  // failed and goes on with an empty hunk.
  if (!files || files->size() != 1 || hunks_of((*files)[0]).size() != 1) {
    ADD_FAILURE() << "expected one hunk for " << path;
    return {};
  }
  return hunks_of((*files)[0])[0];
}

std::string DiffSession::run(const std::function<git::GitStatus(const std::filesystem::path&)>& operation) const {
  auto done = operation(root_);
  return done ? "ok" : done.error().text();
}

std::string DiffSession::index_text(const std::string& path) const {
  // A colon before the path names its index entry. Any failure of the command, whatever the cause,
  // reads as "<absent>".
  auto shown = git::git_command(root_, {"show", ":" + path});
  if (!shown || !shown->success()) return "<absent>";
  return std::string(shown->out.begin(), shown->out.end());
}

std::string DiffSession::file_text(const std::string& path) const {
  // Binary mode keeps line endings as they are on disk.
  std::ifstream in(root_ / path, std::ios::binary);
  if (!in) return "<absent>";
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace tolv::testing
