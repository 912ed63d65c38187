#include "git/history/blame.h"

#include <unordered_map>

#include "git/core/git_command.h"
#include "git/core/libgit2.h"
#include "git/core/object_id.h"
#include "git/core/object_text.h"
#include "git/core/repository_open.h"
#include "git/history/blame_porcelain.h"
#include "git/history/file_at_commit.h"
#include "platform/child_heap.h"
#include "util/lossy_utf8.h"
#include "util/text_lines.h"

namespace tolv::git {
namespace {

struct Author {
  std::string name;
  std::string email;
  std::int64_t time = 0;
};

// The commit blamed from: the one given, else the one HEAD resolves to.
GitResult<git_oid> newest_commit(git_repository* repo, const std::optional<std::string>& commit_hash) {
  if (commit_hash) return parse_oid(*commit_hash);
  git_oid head;
  if (auto found = check(git_reference_name_to_id(&head, repo, "HEAD")); !found) {
    GitError error = found.error();
    error.code = -1;  // an unborn HEAD answers libgit2's message without its code
    return fail(std::move(error));
  }
  return head;
}

// The file as that commit stores it; a folder or a submodule is refused.
GitResult<Object> blamed_blob(git_repository* repo, const git_oid& commit_id, const std::string& git_path) {
  Commit commit;
  if (auto found = check(git_commit_lookup(out(commit), repo, &commit_id)); !found) return fail(found.error());
  Object blob;
  auto found = check(git_object_lookup_bypath(out(blob), reinterpret_cast<const git_object*>(commit.get()),
                                              git_path.c_str(), GIT_OBJECT_BLOB));
  if (!found) return fail(found.error());
  return blob;
}

// `git blame` as libgit2's blame does it: whole-file renames followed, no copy or move detection,
// Myers diffs with git's indent heuristic as "diff.indentHeuristic" sets it (on by default), the
// stored bytes without text conversion, no ignored revisions and no replacement objects. Git allocates and frees both versions' buffers for every commit it passes;
// left to glibc's defaults it maps and unmaps them each time, so it keeps them on its heap.
GitResult<std::string> run_blame_porcelain(const std::filesystem::path& repo_path, const git_oid& commit_id,
                                           const std::string& git_path) {
  auto output = git_command(repo_path,
                            {"--no-replace-objects", "blame", "--porcelain", "--no-textconv", "--ignore-revs-file=",
                             oid_to_hex(commit_id), "--", git_path},
                            platform::keep_freed_heap_env());
  if (!output) return fail(output.error());
  if (!output->success()) return fail(GitError::generic(git_failure_text(*output)));
  return std::move(output->out);
}

// Author of each commit, read once per commit (not through the mailmap, as the stored bytes say).
class AuthorCache {
 public:
  explicit AuthorCache(git_repository* repo) : repo_(repo) {}

  GitResult<const Author*> find(std::string_view hex) {
    auto known = authors_.find(std::string(hex));
    if (known != authors_.end()) return &known->second;
    auto commit = lookup_commit(repo_, hex);
    if (!commit) return fail(commit.error());
    const git_signature* who = git_commit_author(commit->get());
    Author author{commit_text(commit->get(), who->name), commit_text(commit->get(), who->email), static_cast<std::int64_t>(who->when.time)};
    return &authors_.emplace(std::string(hex), std::move(author)).first->second;
  }

 private:
  git_repository* repo_;
  std::unordered_map<std::string, Author> authors_;
};

}  // namespace

Json to_json_value(const BlameLine& line) {
  return Json{{"line_number", line.line_number}, {"content", line.content}, {"commit_hash", line.commit_hash},
              {"author", line.author},           {"email", line.email},     {"timestamp", line.timestamp}};
}

GitResult<std::vector<BlameLine>> blame_file(const std::filesystem::path& repo_path,
                                             const std::optional<std::string>& commit_hash,
                                             const std::string& git_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto commit_id = newest_commit(repo->get(), commit_hash);
  if (!commit_id) return fail(commit_id.error());
  auto blob = blamed_blob(repo->get(), *commit_id, git_path);
  if (!blob) return fail(blob.error());
  auto porcelain = run_blame_porcelain(repo_path, *commit_id, git_path);
  if (!porcelain) return fail(porcelain.error());

  const std::string text = lossy_utf8(blob_bytes(reinterpret_cast<const git_blob*>(blob->get())));
  const auto lines = split_text_lines(text);
  const auto commits = blamed_commits(*porcelain, lines.size());
  AuthorCache authors(repo->get());
  std::vector<BlameLine> answer;
  answer.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (commits[i].empty()) continue;
    auto author = authors.find(commits[i]);
    if (!author) return fail(author.error());
    const Author& who = **author;
    answer.push_back(BlameLine{i + 1, std::string(lines[i]), std::string(commits[i]), who.name, who.email, who.time});
  }
  return answer;
}

}  // namespace tolv::git
