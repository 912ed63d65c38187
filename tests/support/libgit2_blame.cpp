/*
 * Blames one file with libgit2 and pairs each blamed line with its text. The blame yields hunks
 * without text, so the file's blob is read from the same commit, decoded and split, and the line
 * number joins the two. The first failing step returns its error and no lines.
 */
#include "support/libgit2_blame.h"

#include "git/core/libgit2.h"
#include "git/core/object_id.h"
#include "git/core/object_text.h"
#include "git/core/repository_open.h"
#include "git/history/file_at_commit.h"
#include "util/lossy_utf8.h"
#include "util/text_lines.h"

namespace tolv::testing {
namespace {

using git::check;
using git::GitError;
using git::GitResult;
using git::out;

// The given commit, or the one HEAD points at, which is also where libgit2 starts a blame whose
// `newest_commit` is left unset. An unborn HEAD comes back as libgit2's error.
GitResult<git_oid> text_commit(git_repository* repo, const std::optional<git_oid>& given) {
  if (given) return *given;
  git::Reference head;
  if (auto found = check(git_repository_head(out(head), repo)); !found) return fail(found.error());
  const git_oid* target = git_reference_target(head.get());
  if (target == nullptr) return fail(GitError::generic("No HEAD"));
  return *target;
}

}  // namespace

GitResult<std::vector<git::BlameLine>> libgit2_blame_file(const std::filesystem::path& repo_path,
                                                          const std::optional<std::string>& commit_hash,
                                                          const std::string& git_path) {
  auto repo = git::open_repository(repo_path);
  if (!repo) return fail(repo.error());

  git_blame_options options;
  if (auto init = check(git_blame_options_init(&options, GIT_BLAME_OPTIONS_VERSION)); !init) {
    return fail(init.error());
  }
  std::optional<git_oid> given;
  if (commit_hash) {
    auto id = git::parse_oid(*commit_hash);
    if (!id) return fail(id.error());
    given = *id;
    // Blame and text must come from one commit, or line numbers would meet the wrong text.
    options.newest_commit = *id;
  }
  git::Blame blame;
  if (auto done = check(git_blame_file(out(blame), repo->get(), git_path.c_str(), &options)); !done) {
    return fail(done.error());
  }

  auto commit_id = text_commit(repo->get(), given);
  if (!commit_id) return fail(commit_id.error());
  auto blob = git::blob_at_commit(repo->get(), *commit_id, git_path);
  if (!blob) return fail(blob.error());
  const std::string text = lossy_utf8(git::blob_bytes(blob->get()));
  const auto lines = split_text_lines(text);

  std::vector<git::BlameLine> answer;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    const git_blame_hunk* hunk = git_blame_get_hunk_byline(blame.get(), number);
    if (hunk == nullptr || hunk->final_signature == nullptr) continue;
    const git_signature* who = hunk->final_signature;
    answer.push_back(git::BlameLine{number, std::string(lines[i]), git::oid_to_hex(hunk->final_commit_id),
                                    git::object_text(who->name), git::object_text(who->email),
                                    static_cast<std::int64_t>(who->when.time)});
  }
  return answer;
}

}  // namespace tolv::testing
