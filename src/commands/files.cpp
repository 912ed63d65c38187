// Project file commands: list, read, write and search the open project's files, and analyse it.
// Each holds the repository guard while the file service works, but the search, which reads
// through libgit2 as the reading commands do.
#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "files/dir_listing.h"
#include "files/file_preview.h"
#include "files/file_write.h"
#include "files/project_analysis.h"
#include "files/project_paths.h"
#include "files/text_search.h"

namespace tolv {
namespace {

using OptText = std::optional<std::string>;

Result<std::vector<FileEntry>> list_files(CommandContext& ctx, std::string directory, OptText expected_repo) {
  return run_repo_command<std::vector<FileEntry>>(ctx, expected_repo, [&] {
    return list_project_dir(*ctx.state.file_service, directory);
  });
}

// Both line bounds stay optional all the way down: this body sets no default, so an absent value
// reaches `read_project_file` as none rather than as 0.
Result<FilePreview> read_file_body(CommandContext& ctx, std::string path, std::optional<std::uint64_t> max_lines,
                                   std::optional<std::uint64_t> start_line, OptText expected_repo) {
  return run_repo_command<FilePreview>(ctx, expected_repo, [&] {
    return read_project_file(*ctx.state.file_service, path, max_lines, start_line);
  });
}

Result<Json> write_file_body(CommandContext& ctx, std::string path, std::string content, OptText expected_repo) {
  // The return type is spelled out because the two returns differ in type, a failure and a Json,
  // and a lambda cannot deduce one type from them.
  return run_repo_command<Json>(ctx, expected_repo, [&]() -> Result<Json> {
    if (auto written = write_project_file(*ctx.state.file_service, path, content); !written) {
      return fail(written.error());
    }
    return Json(nullptr);
  });
}

Result<SearchResults> search_files(CommandContext& ctx, std::string query, OptText file_pattern, bool case_sensitive,
                                   bool include_ignored, OptText expected_repo) {
  // A reading command: libgit2 reads the ignore rules, so its files are checked first and the walk
  // holds no lock.
  return run_repo_command<SearchResults>(
      ctx, expected_repo, [&](const std::filesystem::path& repo_path) -> Result<SearchResults> {
        // The request is prepared before any file is walked, so a failure here becomes the answer
        // and no search starts.
        auto request = prepare_search(*ctx.state.file_service, query, file_pattern, case_sensitive, include_ignored);
        if (!request) return fail(request.error());
        // With an error code `canonical` reports a failure instead of throwing. The request then
        // keeps the root that `prepare_search` gave it and the search still runs.
        std::error_code error;
        // The guard's repository, whatever was opened since.
        if (auto root = std::filesystem::canonical(repo_path, error); !error) request->root = std::move(root);
        return search_project_files(request.value());
      });
}

Result<ProjectAnalysis> analyze_project(CommandContext& ctx, OptText expected_repo) {
  return run_repo_command<ProjectAnalysis>(ctx, expected_repo, [&]() -> Result<ProjectAnalysis> {
    const FileService& service = *ctx.state.file_service;
    // The root is read once and the whole analysis uses that value. It comes from the file
    // service, unlike the search, which takes the path handed to its lambda. Without a root the
    // answer is the "no project loaded" failure.
    auto root = service.current_root();
    if (!root) return fail(kNoProjectLoaded);
    return analyze_project_tree(*root, service.excluded_names);
  });
}

}  // namespace

// Arguments are matched to the body by position, not by key: the first `arg` after the body fills
// the first parameter after the context. The keys are the names looked up in the call's payload,
// so they may differ from the parameter names, as `expectedRepo` and `expected_repo` do.
void add_files_commands(std::vector<CommandDef>& commands) {
  commands.push_back(define_command("list_files", RepoAccess::Project, list_files,
                                    path_or_name_arg<std::string>("directory", kPathForbidden),
                                    arg<OptText>("expectedRepo")));
  commands.push_back(define_command("read_file", RepoAccess::Project, read_file_body,
                                    path_or_name_arg<std::string>("path", kPathForbidden),
                                    arg<std::optional<std::uint64_t>>("maxLines"),
                                    arg<std::optional<std::uint64_t>>("startLine"), arg<OptText>("expectedRepo")));
  // `path` and `content` both decode to strings, so swapping these two would still compile and
  // would pass the text as the path.
  commands.push_back(define_command("write_file", RepoAccess::Project, write_file_body,
                                    path_or_name_arg<std::string>("path", kPathForbidden), arg<std::string>("content"),
                                    arg<OptText>("expectedRepo")));
  // The one command here with Read access, which lets the dispatcher join an identical search
  // already in flight. The Project commands, even those that only list or read, advance the change
  // epoch instead, so a search asked after them does not join one started before them.
  commands.push_back(define_command("search_files", RepoAccess::Read, search_files, arg<std::string>("query"),
                                    arg<OptText>("filePattern"), arg<bool>("caseSensitive"),
                                    arg<bool>("includeIgnored"), arg<OptText>("expectedRepo")));
  commands.push_back(define_command("analyze_project", RepoAccess::Project, analyze_project,
                                    arg<OptText>("expectedRepo")));
}

}  // namespace tolv
