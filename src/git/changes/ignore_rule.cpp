/*
 * Appends one anchored pattern to the root ignore file after proving that the path still exists,
 * has the claimed kind and is untracked. add_to_gitignore drives the sequence: it checks the path
 * on disk, asks git for its status, escapes the name, then reads the ignore file to skip a
 * duplicate. The file is written last, so a refusal at an earlier step leaves it unchanged.
 */
#include "git/changes/ignore_rule.h"

#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "git/core/libgit2.h"
#include "git/core/path_checks.h"
#include "git/core/path_text.h"
#include "git/core/repository_open.h"
#include "git/core/session.h"
#include "git/changes/status.h"
#include "util/os_error.h"
#include "util/regular_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// The path is listed as an untracked, non-ignored entry (or holds one, for a folder).
GitResult<bool> is_untracked(git_repository* repo, const std::string& git_path, bool is_directory) {
  StrArrayView pathspec({git_path});
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  // Untracked folders are expanded into their files, which the prefix test below relies on, and
  // the pathspec is taken literally, so a file named "a*.txt" does not match others. Ignored
  // entries are not requested and so cannot count as untracked.
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                  GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
  options.pathspec = *pathspec.get();
  StatusList list;
  if (auto listed = check(git_status_list_new(out(list), repo, &options)); !listed) return fail(listed.error());
  const std::size_t count = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    if (entry == nullptr || !(entry->status & GIT_STATUS_WT_NEW)) continue;
    const std::string path = status_entry_path(*entry);
    if (!is_utf8_path(path)) continue;
    // The added slash keeps siblings apart: folder "build" accepts "build/x" but not "builder/x".
    if (path == git_path || (is_directory && path.rfind(git_path + "/", 0) == 0)) return true;
  }
  return false;
}

// Content of ".gitignore", empty when it does not exist.
GitResult<std::string> read_ignore_file(const fs::path& file) {
  std::error_code error;
  auto status = fs::symlink_status(file, error);
  if (error && error != std::errc::no_such_file_or_directory) return fail(to_git_error(error));
  if (error || status.type() == fs::file_type::not_found) return std::string();
  // Appending through a link would change whatever file it points to.
  if (status.type() == fs::file_type::directory || status.type() == fs::file_type::symlink) {
    return fail(GitError::generic("Repository .gitignore must be a regular file, not a symlink or directory"));
  }
  auto opened = RegularFile::open(file);
  if (!opened) {
    // The file may vanish between the status check and the open; that counts as empty, like a file
    // that was never there.
    if (opened.error().error_number == ENOENT) return std::string();
    return fail(GitError::generic(opened.error().text(".gitignore")));
  }
  auto text = read_up_to(*opened, std::numeric_limits<std::uint64_t>::max());
  if (!text) return fail(GitError::generic(os_error_text(text.error())));
  if (!is_utf8_path(*text)) return fail(GitError::generic("stream did not contain valid UTF-8"));
  return std::move(*text);
}

// Trailing CRs are dropped, so a CRLF file still matches. Otherwise the comparison is exact: an
// existing "build/" does not stand in for "/build/".
bool has_line(const std::string& content, const std::string& line) {
  std::istringstream lines(content);
  std::string current;
  while (std::getline(lines, current)) {
    while (!current.empty() && current.back() == '\r') current.pop_back();
    if (current == line) return true;
  }
  return false;
}

GitStatus append_line(const fs::path& file, const std::string& content, const std::string& line) {
  std::string addition;
  // Without this break the new pattern would join an unfinished last line: after "*.o" the
  // addition is a line break, then the pattern.
  if (!content.empty() && content.back() != '\n') addition += '\n';
  addition += line + '\n';
  std::ofstream outfile(file, std::ios::binary | std::ios::app);
  if (!outfile) return fail(GitError::generic(os_error_text(errno)));
  outfile << addition;
  // Flushed before the second test, because a failed write may show up only when the buffer is
  // emptied.
  outfile.flush();
  if (!outfile) return fail(GitError::generic(os_error_text(errno)));
  return ok_unit;
}

}  // namespace

GitResult<std::string> escape_gitignore_path(std::string_view path) {
  // The length is given explicitly because the leading NUL would otherwise end the literal at
  // once.
  if (path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
    return fail(GitError::generic(kPathNotIgnorable));
  }
  const std::size_t last_non_space = path.find_last_not_of(' ');
  // Git drops unescaped trailing spaces from a pattern. For "a b" followed by two spaces this is
  // 3, so the spaces at 3 and 4 are escaped and the one at 1 is not; a name of spaces alone gives
  // 0 and has them all escaped.
  const std::size_t trailing_from = last_non_space == std::string_view::npos ? 0 : last_non_space + 1;
  std::string escaped;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    const bool special = std::string_view("!#*?[\\]").find(c) != std::string_view::npos;
    if (special || (c == ' ' && i >= trailing_from)) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// `relative` serves the disk checks and `git_path` the status lookup and the pattern, so both must
// name the same entry.
GitStatus add_to_gitignore(const fs::path& repo_path, const fs::path& relative, const std::string& git_path,
                           bool is_directory) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  const char* workdir_text = git_repository_workdir(repo->get());
  if (workdir_text == nullptr) return fail(GitError::generic("Cannot edit ignore rules in a bare repository"));
  const fs::path workdir(workdir_text);
  if (auto checked = ensure_no_symlinked_dirs(workdir, relative); !checked) return fail(checked.error());

  std::error_code error;
  auto target = fs::symlink_status(workdir / relative, error);
  if (error) return fail(to_git_error(error));
  if (target.type() == fs::file_type::not_found) {
    return fail(to_git_error(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  const bool is_link = target.type() == fs::file_type::symlink;
  if (is_link && is_directory) return fail(GitError::generic("Cannot ignore a directory through a symbolic link"));
  // The kind decides whether the pattern ends in a slash, and such a pattern matches directories
  // only.
  if ((target.type() == fs::file_type::directory) != is_directory) {
    return fail(GitError::generic("The selected path changed; refresh the changes list and retry"));
  }

  auto untracked = is_untracked(repo->get(), git_path, is_directory);
  if (!untracked) return fail(untracked.error());
  if (!*untracked) return fail(GitError::generic("Only untracked, non-ignored paths can be added to .gitignore"));

  auto escaped = escape_gitignore_path(git_path);
  if (!escaped) return fail(escaped.error());
  // The leading slash ties the pattern to the root, so same-named entries deeper down are
  // unaffected. Folder "out[1]" becomes "/out\[1\]/".
  const std::string line = "/" + *escaped + (is_directory ? "/" : "");

  const fs::path file = workdir / ".gitignore";
  auto content = read_ignore_file(file);
  if (!content) return fail(content.error());
  // The line can be present while the path is still untracked, for instance when a later "!" rule
  // cancels it; repeating it is avoided even then.
  if (has_line(*content, line)) return ok_unit;
  return append_line(file, *content, line);
}

}  // namespace tolv::git
