/*
 * Resolves the commit with libgit2, has the git command verify it, and returns the exit status
 * with a readable report.
 */
#include "git/history/signature_check.h"

#include "git/core/git_cli_calls.h"
#include "git/core/object_id.h"
#include "git/core/repository_open.h"

namespace tolv::git {
namespace {

// Standard output comes before standard error when both have text; the exit status matters only
// when both are empty.
std::string report_text(const GitOutput& run) {
  const std::string out = decode_trimmed(run.out);
  const std::string err = decode_trimmed(run.err);
  if (!out.empty() && !err.empty()) return out + "\n" + err;
  if (!out.empty()) return out;
  if (!err.empty()) return err;
  return run.success() ? "Git verified the commit signature." : "Git could not verify a signature for this commit.";
}

}  // namespace

Json to_json_value(const SignatureCheck& check) { return Json{{"valid", check.valid}, {"output", check.output}}; }

GitResult<SignatureCheck> verify_commit_signature(const std::filesystem::path& repo_path,
                                                  const std::string& commit_hash) {
  // Declared outside the block so that the id outlives the repository and commit handles, which
  // are released before Git is started.
  std::string full_id;
  {
    auto repo = open_repository(repo_path);
    if (!repo) return fail(repo.error());
    auto commit = lookup_commit(repo->get(), commit_hash);
    if (!commit) return fail(commit.error());
    full_id = oid_to_hex(*git_commit_id(commit->get()));
  }
  auto run = cli_verify_commit(repo_path, full_id);
  if (!run) return fail(run.error());
  // A non-zero exit is an answer with `valid` false, not an error.
  return SignatureCheck{run->success(), report_text(*run)};
}

}  // namespace tolv::git
