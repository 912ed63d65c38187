/*
 * Finds the hosting repository behind a repository's Git remotes. resolve_hosting_repository tries
 * "origin" first and then the other remotes, passing each URL to parse_remote_url, which matches
 * the host against the public ones and cuts the path into segments. Both steps read the text as a
 * URL first and take the scp-like form only when that fails, so they agree on which part is the
 * host and which the path.
 */
#include "hosting/remote_resolution.h"

#include <algorithm>

#include "git/core/libgit2.h"
#include "git/core/remote_url.h"
#include "git/core/repository_open.h"
#include "git/remotes/remote_list.h"
#include "hosting/whatwg_url.h"
#include "util/unicode_text.h"
#include "util/utf8_check.h"

namespace tolv::hosting {
namespace {

// The text after the last "@" and before the first ":" that follows it, and what follows that
// ":", of an scp-like "user@host:path".
struct ScpParts {
  std::string_view host;
  std::string_view path;
};

std::optional<ScpParts> scp_parts(std::string_view url) {
  auto at = url.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view after = url.substr(at + 1);
  auto colon = after.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return ScpParts{after.substr(0, colon), after.substr(colon + 1)};
}

std::vector<std::string> non_empty_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed like the others. Empty pieces are
  // dropped: "octo//widgets/" gives "octo" and "widgets".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/') continue;
    if (i > start) pieces.emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
  return pieces;
}

// Removes the suffix as often as it occurs: "widgets.git.git" becomes "widgets".
std::string strip_git_suffixes(std::string name) {
  while (name.ends_with(".git")) name.resize(name.size() - 4);
  return name;
}

}  // namespace

std::string_view public_host(GitProvider provider) {
  switch (provider) {
    case GitProvider::GitHub:
      return "github.com";
    case GitProvider::GitLab:
      return "gitlab.com";
    case GitProvider::Bitbucket:
      return "bitbucket.org";
  }
  return "github.com";
}

bool remote_host_matches(std::string_view url, std::string_view host) {
  if (auto parsed = parse_whatwg_url(url)) {
    return parsed->host && ascii_lowercase(*parsed->host) == ascii_lowercase(host);
  }
  auto parts = scp_parts(url);
  return parts && ascii_lowercase(parts->host) == ascii_lowercase(host);
}

std::optional<std::vector<std::string>> split_remote_path(std::string_view url) {
  if (auto parsed = parse_whatwg_url(url)) {
    // A URL whose path has no leading slash, as in "mailto:name", has no segments to offer.
    if (!parsed->path.starts_with('/')) return std::nullopt;
    return non_empty_pieces(std::string_view(parsed->path).substr(1));
  }
  auto parts = scp_parts(url);
  if (!parts) return std::nullopt;
  return non_empty_pieces(parts->path);
}

std::optional<RemoteRepo> parse_remote_url(std::string_view url) {
  for (GitProvider provider : kAllProviders) {
    if (!remote_host_matches(url, public_host(provider))) continue;
    auto segments = split_remote_path(url);
    if (!segments) return std::nullopt;
    if (segments->size() < 2) continue;
    // GitLab projects may sit in nested groups, so the whole path goes into the owner:
    // "/group/sub/widgets.git" gives "group/sub/widgets" and an empty repo.
    if (provider == GitProvider::GitLab) {
      std::string project = strip_git_suffixes(segments->back());
      std::string owner;
      for (std::size_t i = 0; i + 1 < segments->size(); ++i) owner += (*segments)[i] + "/";
      return RemoteRepo{owner + project, "", provider};
    }
    // Segments after the second are ignored: "/octo/widgets/tree/main" still gives "octo" and
    // "widgets".
    return RemoteRepo{(*segments)[0], strip_git_suffixes((*segments)[1]), provider};
  }
  return std::nullopt;
}

Result<std::string> read_origin_remote_url(const std::filesystem::path& repo_path, const std::string& name) {
  auto repo = git::open_repository(repo_path);
  if (!repo) return fail(repo.error().text());
  git::Remote remote;
  if (auto found = git::check(git_remote_lookup(git::out(remote), repo->get(), name.c_str())); !found) {
    return fail(found.error().text());
  }
  const char* url = git_remote_url(remote.get());
  std::string text = url ? url : "";
  if (!is_valid_utf8(text)) return fail("remote URL is not valid UTF-8");
  return git::redact_url_credentials(text);
}

Result<RemoteRepo> resolve_hosting_repository(const std::optional<std::filesystem::path>& repo_path) {
  if (repo_path) {
    // A failure here is not reported: a missing or unsupported "origin" only moves the search on
    // to the other remotes.
    if (auto url = read_origin_remote_url(*repo_path, "origin")) {
      if (auto remote = parse_remote_url(url.value())) return *remote;
    }
  }
  if (!repo_path) return fail("No repository loaded");
  auto remotes = git::collect_remotes(*repo_path);
  if (!remotes) return fail(remotes.error().text());
  std::vector<git::RemoteInfo> others;
  for (auto& remote : remotes.value()) {
    if (remote.name != "origin") others.push_back(std::move(remote));
  }
  // Sorting by name makes the choice independent of the order in which the remotes were collected.
  std::stable_sort(others.begin(), others.end(),
                   [](const git::RemoteInfo& a, const git::RemoteInfo& b) { return a.name < b.name; });
  for (const auto& remote : others) {
    if (auto parsed = parse_remote_url(remote.url)) return *parsed;
  }
  return fail(kNoHostingRemote);
}

}  // namespace tolv::hosting
