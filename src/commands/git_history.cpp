// History and tag commands: commit details, signature verification, reflog, blame, file contents
// at a commit, tag listing, tag creation and deletion.
#include <algorithm>

#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "git/history/blame.h"
#include "git/history/commit_details.h"
#include "git/history/file_at_commit.h"
#include "git/core/path_checks.h"
#include "git/history/reflog.h"
#include "git/history/signature_check.h"
#include "git/history/tag_list.h"
#include "git/history/tag_write.h"
#include "util/os_path.h"
#include "util/unicode_text.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using OptText = std::optional<std::string>;

// An absent, empty or blank target names HEAD; any other is used exactly as given.
std::string tag_target(const OptText& target) {
  // The target is dereferenced only after the test that it exists. Trimming serves the blank test
  // alone: a target of two spaces gives "HEAD", while " v1 " is returned with its spaces.
  if (!target || trim_unicode_whitespace(*target).empty()) return "HEAD";
  return *target;
}

// The handler has the same name as the git-layer function it calls. The git:: qualifier in the
// lambda is what selects the other one, so it cannot be dropped.
Result<git::CommitNode> show_commit(CommandContext& ctx, std::string commit_hash, OptText expected_repo) {
  return run_repo_command<git::CommitNode>(ctx, expected_repo, [&](const fs::path& repo) {
    return git_answer(git::show_commit(repo, commit_hash));
  });
}

// The name is shared with the git layer here as well, so the inner call needs its qualifier too.
Result<git::SignatureCheck> verify_commit_signature(CommandContext& ctx, std::string commit_hash,
                                                    OptText expected_repo) {
  return run_repo_command<git::SignatureCheck>(ctx, expected_repo, [&](const fs::path& repo) {
    return git_answer(git::verify_commit_signature(repo, commit_hash));
  });
}

Result<std::vector<git::ReflogEntry>> get_reflog(CommandContext& ctx, std::optional<std::uint64_t> limit,
                                                 OptText expected_repo) {
  // An absent limit takes the default, a limit above the maximum is cut down to it, and 0 stays 0.
  // With a limit of the maximum plus 5, the maximum is used. The result is held by value because
  // std::min returns a reference that may point to the temporary from value_or.
  const auto examined = std::min(limit.value_or(git::kDefaultReflogLimit), git::kMaxReflogLimit);
  return run_repo_command<std::vector<git::ReflogEntry>>(
      ctx, expected_repo, [&](const fs::path& repo) { return git_answer(git::read_head_reflog(repo, examined)); });
}

Result<std::vector<git::BlameLine>> get_blame(CommandContext& ctx, std::string path, OptText commit_hash,
                                              OptText expected_repo) {
  // The path is judged before the command runs, and a failure goes along as a refusal. The lambda
  // relies on this when it dereferences relative without a test.
  auto relative = git::validate_repo_relative_path(path);
  return run_repo_command<std::vector<git::BlameLine>>(
      ctx, expected_repo, git_refusal(relative), [&](const fs::path& repo) {
        // The commit hash is passed on still optional, so blame_file sees whether one was given.
        return git_answer(git::blame_file(repo, commit_hash, git::to_git_path(*relative)));
      });
}

Result<std::string> read_file_at_commit(CommandContext& ctx, std::string path, std::string commit_hash,
                                        OptText expected_repo) {
  // The lambda states its return type so that the early failure and the normal answer both convert
  // to the same Result.
  return run_repo_command<std::string>(ctx, expected_repo,
                                       [&](const fs::path& repo) -> Result<std::string> {
                                         // Here the check sits inside the lambda, so a bad path is
                                         // reported only once run_repo_command has supplied a
                                         // repository. In get_blame the check comes first.
                                         auto relative = git::validate_repo_relative_path(path);
                                         // This return must stay ahead of the read, which
                                         // dereferences relative.
                                         if (!relative) return fail(relative.error().text());
                                         return git_answer(git::read_file_at_commit(
                                             repo, commit_hash, git::to_git_path(*relative)));
                                       });
}

// The lambda captures nothing because the repository path is its only input.
Result<std::vector<git::TagInfo>> list_tags(CommandContext& ctx, OptText expected_repo) {
  return run_repo_command<std::vector<git::TagInfo>>(
      ctx, expected_repo, [](const fs::path& repo) { return git_answer(git::collect_tags(repo)); });
}

Result<std::string> create_lightweight_tag(CommandContext& ctx, std::string name, OptText target,
                                           OptText expected_repo) {
  // The HEAD fallback is settled before the command runs, and the lambda refers to this local
  // string.
  const std::string revision = tag_target(target);
  return run_repo_command<std::string>(ctx, expected_repo, [&](const fs::path& repo) {
    return git_answer(git::write_lightweight_tag(repo, name, revision));
  });
}

Result<std::string> create_annotated_tag(CommandContext& ctx, std::string name, std::string message, OptText target,
                                         OptText expected_repo) {
  // Both kinds of tag use the same helper, so a blank target means the same for each.
  const std::string revision = tag_target(target);
  return run_repo_command<std::string>(ctx, expected_repo, [&](const fs::path& repo) {
    // The order differs from the handler: revision comes before message here, while the handler
    // takes message before target. Both are strings, so a swap would still compile.
    return git_answer(git::write_annotated_tag(repo, name, revision, message));
  });
}

// The tag is removed by name alone; no target is taken or compared.
Result<Json> delete_tag(CommandContext& ctx, std::string name, OptText expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo,
                                [&](const fs::path& repo) { return git_null_answer(git::remove_tag(repo, name)); });
}

}  // namespace

void add_git_history_commands(std::vector<CommandDef>& commands) {
  using Text = std::string;
  const auto file = path_or_name_arg<Text>("path", git::kPathOutsideWorktree);
  // The two commands that create a tag share this definition and its message. Deletion uses a
  // separate one with kNulInPathMessage.
  const auto new_tag = path_or_name_arg<Text>("name", "Invalid tag name");
  commands.push_back(define_command("show_commit", RepoAccess::Read, show_commit, arg<Text>("commitHash"),
                                    arg<OptText>("expectedRepo")));
  commands.push_back(define_command("verify_commit_signature", RepoAccess::Read, verify_commit_signature,
                                    arg<Text>("commitHash"), arg<OptText>("expectedRepo")));
  commands.push_back(define_command("get_reflog", RepoAccess::Read, get_reflog,
                                    arg<std::optional<std::uint64_t>>("limit"), arg<OptText>("expectedRepo")));
  // The commit hash is optional for blame but required for read_file_at_commit, in line with the
  // parameter types of the handlers.
  commands.push_back(define_command("get_blame", RepoAccess::Read, get_blame, file, arg<OptText>("commitHash"),
                                    arg<OptText>("expectedRepo")));
  commands.push_back(define_command("read_file_at_commit", RepoAccess::Read, read_file_at_commit, file,
                                    arg<Text>("commitHash"), arg<OptText>("expectedRepo")));
  commands.push_back(define_command("list_tags", RepoAccess::Read, list_tags, arg<OptText>("expectedRepo")));
  // The three commands that change tags ask for WriteRefs, while the other commands in this
  // function ask for Read.
  commands.push_back(define_command("create_lightweight_tag", RepoAccess::WriteRefs, create_lightweight_tag, new_tag,
                                    arg<OptText>("target"), arg<OptText>("expectedRepo")));
  // Message is listed before target because the handler's parameters have that order, not the
  // order of the git-layer call.
  commands.push_back(define_command("create_annotated_tag", RepoAccess::WriteRefs, create_annotated_tag, new_tag,
                                    arg<Text>("message"), arg<OptText>("target"), arg<OptText>("expectedRepo")));
  commands.push_back(define_command("delete_tag", RepoAccess::WriteRefs, delete_tag,
                                    path_or_name_arg<Text>("name", kNulInPathMessage), arg<OptText>("expectedRepo")));
}

}  // namespace tolv
