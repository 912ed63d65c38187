/*
 * Lets the repository's pre-push hook accept or refuse a push by running it through the git
 * command line. run_pre_push_hook first asks git for its version, because feeding the hook from a
 * file needs the --to-stdin option. With a new enough git, pre_push_input turns libgit2's updates
 * into lines, a HookInputFile holds them for the length of the run, and the exit status decides.
 * With an older git the push goes on only if no hook file is found. Failures on the way are errors
 * too, so a hook that could not be run is not taken for one that agreed.
 */
#include "git/remotes/pre_push_hook.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "git/core/git_command.h"
#include "git/core/remote_url.h"
#include "platform/unique_fd.h"
#include "util/lossy_utf8.h"
#include "util/os_error.h"
#include "util/unicode_text.h"
#include "util/utf8_check.h"
#include "util/fd_write.h"

namespace tolv::git {
namespace {

constexpr const char* kHookNeedsNewerGit =
    "This repository has a pre-push hook, but Git 2.43 or newer is required for Tolv Studio to pass push "
    "updates to it. Upgrade Git or push from a terminal.";

std::optional<std::uint32_t> parse_piece(std::string_view piece) {
  // std::from_chars accepts no plus sign, so one is dropped first.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The whole piece must be digits that fit 32 bits: "43" passes, while "43rc" stops early and
  // "4294967296" is out of range.
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// The hook input file in the temporary folder: created exclusively, removed when dropped.
class HookInputFile {
 public:
  static Result<HookInputFile> create() {
    // mkstemp replaces the six X characters in place, so after the call this string is the real
    // path of the file.
    std::string pattern = (std::filesystem::temp_directory_path() / "tolv-pre-push-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) return fail(os_error_text(errno));
    return HookInputFile(std::move(pattern), platform::UniqueFd(fd));
  }
  HookInputFile(HookInputFile&& other) noexcept
      : path_(std::exchange(other.path_, std::string())), fd_(std::move(other.fd_)) {}
  HookInputFile& operator=(HookInputFile&&) = delete;
  ~HookInputFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  HookInputFile(std::string path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  platform::UniqueFd fd_;
};

// With Git too old to feed the hook: refuse only when the hook file exists.
GitStatus refuse_if_hook_present(const std::filesystem::path& repo_path) {
  // Asking git for the path, rather than joining it by hand, takes core.hooksPath and linked
  // worktrees into account.
  auto hook_path = run_git(repo_path, {"rev-parse", "--git-path", "hooks/pre-push"});
  if (!hook_path) return fail(hook_path.error());
  std::filesystem::path hook(*hook_path);
  // git may answer with a relative path, which is meant from the folder it ran in and not from
  // this process's.
  if (!hook.is_absolute()) hook = repo_path / hook;
  std::error_code ignored;
  if (std::filesystem::is_regular_file(hook, ignored)) return fail(GitError::generic(kHookNeedsNewerGit));
  return ok_unit;
}

}  // namespace

Result<std::vector<std::uint32_t>> parse_git_version(std::string_view version_output) {
  auto words = split_unicode_whitespace(lossy_utf8(version_output));
  // With fewer than three words the word stays empty, and parse_piece then makes it an error.
  std::string_view word = words.size() >= 3 ? std::string_view(words[2]) : std::string_view();
  std::vector<std::uint32_t> numbers;
  for (int piece_index = 0; piece_index < 2; ++piece_index) {
    auto dot = word.find('.');
    auto number = parse_piece(word.substr(0, dot));
    if (!number) return fail("Could not parse the installed Git version");
    numbers.push_back(*number);
    if (dot == std::string_view::npos) break;
    // For "2.43.0" the first round stores 2 and leaves "43.0", which the next line cuts to "43".
    // The second round stores 43, finds no dot and stops.
    word.remove_prefix(dot + 1);
    // Only the first two pieces count: the rest of the word is not examined.
    if (piece_index == 0) word = word.substr(0, word.find('.'));
  }
  return numbers;
}

bool git_runs_pre_push_hook(const std::vector<std::uint32_t>& version) {
  // Both numbers are needed for the comparison, so a major number alone does not qualify.
  if (version.size() != 2) return false;
  return version[0] > 2 || (version[0] == 2 && version[1] >= 43);
}

GitResult<std::string> pre_push_input(const git_push_update** updates, size_t count) {
  std::string input;
  for (size_t i = 0; i < count; ++i) {
    const git_push_update& update = *updates[i];
    const char* remote_ref = update.dst_refname != nullptr ? update.dst_refname : "";
    if (!is_valid_utf8(remote_ref)) {
      return fail(GitError::generic("Pre-push hook cannot represent a non-UTF-8 remote ref"));
    }
    std::string local_ref = "(delete)";
    // A zero new id is how libgit2 marks a deletion; the local side then has no reference to name,
    // and git's format puts "(delete)" there.
    if (!git_oid_is_zero(&update.dst)) {
      const char* src = update.src_refname != nullptr ? update.src_refname : "";
      if (!is_valid_utf8(src)) return fail(GitError::generic("Pre-push hook cannot represent a non-UTF-8 local ref"));
      local_ref = src;
    }
    // The ids look swapped but are not: in libgit2's update, dst is the id the remote reference
    // will get and src the one it has now. Deleting x thus gives "(delete)", zeros, "refs/heads/x"
    // and the old id, while a newly created branch ends in zeros.
    input += local_ref + " " + oid_to_hex(update.dst) + " " + remote_ref + " " + oid_to_hex(update.src) + "\n";
  }
  return input;
}

GitStatus run_pre_push_hook(const std::filesystem::path& repo_path, const std::string& remote_name,
                            const std::string& push_url, const git_push_update** updates, size_t count) {
  if (count == 0) return ok_unit;
  auto version_run = git_command(repo_path, {"--version"});
  if (!version_run) return fail(version_run.error());
  if (!version_run->success()) return fail(GitError::generic("Could not determine the installed Git version"));
  auto version = parse_git_version(version_run->out);
  if (!version) return fail(GitError::generic(version.error()));
  if (!git_runs_pre_push_hook(*version)) return refuse_if_hook_present(repo_path);

  auto file = HookInputFile::create();
  if (!file) return fail(GitError::generic("Could not prepare pre-push hook input: " + file.error()));
  auto input = pre_push_input(updates, count);
  if (!input) return fail(input.error());
  if (auto written = write_all(file->fd(), *input); !written) {
    return fail(GitError::generic("Could not write pre-push hook input: " + os_error_text(written.error())));
  }
  if (::fsync(file->fd()) != 0) {
    return fail(GitError::generic("Could not flush pre-push hook input: " + os_error_text(errno)));
  }
  // git opens the input by its path, so the file object must stay alive until this call returns.
  // --ignore-missing makes an absent hook a success, and what follows "--" reaches the hook as its
  // two arguments.
  auto hook = git_command(repo_path, {"hook", "run", "--ignore-missing", "--to-stdin=" + file->path(), "pre-push",
                                      "--", remote_name, push_url});
  if (!hook) return fail(hook.error());
  if (hook->success()) return ok_unit;
  // The hook's error output is preferred, and its standard output is used only when that is empty.
  // The push URL is then masked, since a hook may print the arguments it was given.
  std::string said = lossy_utf8(!hook->err.empty() ? hook->err : hook->out);
  std::string message = sanitize_remote_message(said, push_url);
  if (message.empty()) message = "Pre-push hook rejected the push";
  return fail(GitError::generic(std::move(message)));
}

}  // namespace tolv::git
