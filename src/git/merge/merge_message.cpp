/*
 * Builds the texts git would use for a merge: how the merged side is described, the message made
 * from it, and the conflict list of a merge that stops. merged_head_named and pulled_head produce
 * a MergedHead, one for a revision given by name and one for a fetched upstream; merge_message
 * feeds it to git fmt-merge-msg. record_stopped_message later stores that message with the
 * conflicts appended. Where a failed libgit2 lookup is an ordinary answer, its stored error is
 * cleared.
 */
#include "git/merge/merge_message.h"

#include <cstring>

#include "git/config/config_bool.h"
#include "git/core/git_command.h"
#include "platform/atomic_file.h"

namespace tolv::git {
namespace {

// The characters of a URL scheme.
bool scheme_is_plain(std::string_view scheme) {
  for (char c : scheme) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '+' && c != '.' && c != '-') return false;
  }
  return true;
}

// A local path to git: no colon, or a slash before the first one.
bool is_local_url(std::string_view url) {
  const auto colon = url.find(':');
  const auto slash = url.find('/');
  // "./a:b" is local because the slash comes first; "host:path" is not, and neither is a URL with
  // a scheme, whose colon precedes its slashes.
  return colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon);
}

std::string anonymized(std::string_view url) {
  const auto at = url.find('@');
  if (at == std::string_view::npos || is_local_url(url)) return std::string(url);
  const std::string_view rest = url.substr(at + 1);
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    // "user@host:path" keeps "host:path"; without a colon after the "@" it is no such form.
    if (rest.find(':') == std::string_view::npos) return std::string(url);
    return std::string(rest);
  }
  if (!scheme_is_plain(url.substr(0, scheme_end))) return std::string(url);
  // An "@" past the first slash is part of the path.
  const auto path_slash = url.find('/', scheme_end + 3);
  // The search starts 3 characters after the scheme, past "://", so the slash found is the one
  // that ends the host.
  if (path_slash != std::string_view::npos && path_slash < at) return std::string(url);
  return std::string(url.substr(0, scheme_end + 3)) + std::string(rest);
}

// How `git merge` reads a revision that ends in "^"s or in "~" and digits: the length of that
// ending (0 for any other revision), and whether it names an earlier commit of what it follows
// ("~0" does not; a bare "~" is "~1").
struct AncestrySuffix {
  std::size_t length = 0;
  bool earlier = false;
};

// "main^^" gives length 2 and earlier; "main~3" gives 2 and earlier; "main~0" gives 2 but not
// earlier; "main~" gives 1 and earlier. A "~" followed by anything but digits is no suffix at all.
AncestrySuffix ancestry_suffix(std::string_view text) {
  std::size_t carets = 0;
  while (carets < text.size() && text[text.size() - 1 - carets] == '^') ++carets;
  if (carets > 0) return {carets, true};
  const std::size_t tilde = text.rfind('~');
  if (tilde == std::string_view::npos) return {};
  bool nonzero = false;
  for (char c : text.substr(tilde + 1)) {
    if (c < '0' || c > '9') return {};
    nonzero = nonzero || c != '0';
  }
  const std::size_t length = text.size() - tilde;
  // A length of 1 is a bare "~", for which the digit loop never ran.
  return {length, nonzero || length == 1};
}

// The full reference name is used so that a tag with the same short name does not count.
bool branch_exists(git_repository* repo, const std::string& name) {
  Reference branch;
  if (git_reference_lookup(out(branch), repo, ("refs/heads/" + name).c_str()) == 0) return true;
  git_error_clear();
  return false;
}

char comment_char(git_repository* repo) {
  Config config;
  if (git_repository_config_snapshot(out(config), repo) != 0) {
    git_error_clear();
    return '#';
  }
  auto value = read_config_text(config.get(), "core.commentChar");
  // A value that is not exactly one character, such as "auto", falls back to '#'.
  if (value && value->size() == 1) return value->front();
  return '#';
}

}  // namespace

MergedHead merged_head_named(git_repository* repo, const std::string& text, const git_reference* reference,
                             const git_oid& commit) {
  // The description for a plain id or an unknown kind of reference; the branches below replace it
  // only when they recognise more.
  MergedHead head{commit, "commit '" + text + "'", text};
  if (reference == nullptr) {
    const AncestrySuffix suffix = ancestry_suffix(text);
    const std::string branch = text.substr(0, text.size() - suffix.length);
    // "main~2" with an existing branch main is described as "branch 'main' (early part) of .";
    // without such a branch it stays a commit. The length test keeps text without a suffix out of
    // this form.
    if (suffix.length > 0 && branch_exists(repo, branch)) {
      head.description = "branch '" + branch + "'" + (suffix.earlier ? " (early part)" : "") + " of .";
    }
    return head;
  }
  const std::string_view name = git_reference_name(reference);
  const char* kind = name.starts_with("refs/heads/")     ? "branch"
                     : name.starts_with("refs/tags/")    ? "tag"
                     : name.starts_with("refs/remotes/") ? "remote-tracking branch"
                                                         : nullptr;
  // A reference outside the three namespaces, HEAD for example, keeps the commit description.
  if (kind == nullptr) return head;
  // The reference's own target: a tag object's message goes into the merge's message.
  if (const git_oid* target = git_reference_target(reference)) head.id = *target;
  // The "." is the URL git uses for the repository itself. The text stays as typed, not as the
  // full reference name.
  head.description = std::string(kind) + " '" + text + "' of .";
  return head;
}

MergedHead pulled_head(std::string_view merge_ref, std::string_view url, const git_oid& commit) {
  // Stays whole when no known prefix matches: "refs/changes/1" is quoted in full, with no kind
  // word before it.
  std::string what(merge_ref);
  std::string kind;
  for (const auto& [prefix, word] : {std::pair{"refs/heads/", "branch "}, std::pair{"refs/tags/", "tag "},
                                     std::pair{"refs/remotes/", "remote-tracking branch "}}) {
    if (merge_ref.starts_with(prefix)) {
      what = std::string(merge_ref.substr(std::strlen(prefix)));
      kind = word;
      break;
    }
  }
  // A pull of the remote's HEAD is described by the URL alone, as there is no branch name to
  // quote.
  const std::string description =
      merge_ref == "HEAD" ? fetch_head_url(url) : kind + "'" + what + "' of " + fetch_head_url(url);
  // The conflict markers of a pull show the commit's full id as their label.
  return MergedHead{commit, description, oid_to_hex(commit)};
}

std::string fetch_head_url(std::string_view url) {
  std::string text = anonymized(url);
  // Trailing slashes go first so that a ".git" before them is seen: "host:repo.git/" becomes
  // "host:repo". Text made only of slashes ends up empty.
  std::size_t length = text.size();
  while (length > 0 && text[length - 1] == '/') --length;
  // git drops ".git" only where something stands before it.
  if (length > 5 && std::string_view(text).substr(length - 4, 4) == ".git") length -= 4;
  text.resize(length);
  return text;
}

GitResult<std::string> merge_message(const std::filesystem::path& repo_path, git_repository* repo,
                                     const MergedHead& head) {
  // The input is one line in the format of FETCH_HEAD: id, tab, merge mark, tab, description. The
  // mark is empty for a head to be merged, hence the two tabs together.
  auto formatted = git_command(repo_path, {"fmt-merge-msg"}, std::nullopt,
                               oid_to_hex(head.id) + "\t\t" + head.description + "\n");
  if (!formatted) return fail(formatted.error());
  // Running the command and its success are separate: a nonzero exit arrives as a normal result
  // and must be checked here.
  if (formatted->exit_code != 0) return fail(GitError::generic(git_failure_text(*formatted)));
  // `git merge` credits the authors ("# By", "# Via") only in a message it opens an editor on.
  const char comment = comment_char(repo);
  const std::string by = std::string(1, comment) + " By ";
  const std::string via = std::string(1, comment) + " Via ";
  std::string message;
  std::string_view rest = formatted->out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // The line keeps its newline, so kept lines join up unchanged and each turn removes at least
    // one character. A last line without a newline takes all that is left.
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.starts_with(by) && !line.starts_with(via)) message += line;
    rest.remove_prefix(line.size());
  }
  return message;
}

// Starts with an empty line, then lists the conflicted paths as comment lines, which git strips
// when it cleans up an edited message.
std::string conflicts_hint(git_repository* repo, git_index* index) {
  const char comment = comment_char(repo);
  std::string hint = "\n";
  hint += comment;
  hint += " Conflicts:\n";
  const char* last = nullptr;
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index, i);
    if (git_index_entry_stage(entry) == 0) continue;
    // A conflicted path can have up to three entries, one for each side. The index is sorted by
    // path, so they are neighbours and comparing with the previous path is enough to list it once.
    if (last != nullptr && std::strcmp(last, entry->path) == 0) continue;
    last = entry->path;
    hint += comment;
    hint += '\t';
    hint += entry->path;
    hint += '\n';
  }
  return hint;
}

GitStatus record_stopped_message(git_repository* repo, git_index* index, std::string message) {
  // Ends the message's last line, so that the newline opening the hint makes a blank line between
  // them.
  if (!message.empty() && message.back() != '\n') message += '\n';
  // Git reads this file from the repository's own directory, not the working tree, when the
  // stopped merge is committed.
  const auto file = std::filesystem::path(git_repository_path(repo)) / "MERGE_MSG";
  if (auto written = platform::replace_file_atomically(file, message + conflicts_hint(repo, index)); !written) {
    return fail(GitError::generic("Could not record the merge message: " + std::string(std::strerror(written.error()))));
  }
  return ok_unit;
}

GitResult<std::string> abbreviated_id(const std::filesystem::path& repo_path, const git_oid& id) {
  // Git picks the length, since the shortest unambiguous prefix depends on the objects in the
  // repository and on the user's configuration.
  return run_git(repo_path, {"rev-parse", "--short", oid_to_hex(id)});
}

}  // namespace tolv::git
