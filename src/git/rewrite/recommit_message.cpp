/*
 * Prepares the message and author of an existing commit for recording in a new one, in the
 * encoding the repository is configured to write. Both public functions go through
 * `recommit_text`, which converts only when the two encodings differ and otherwise falls back to
 * the original bytes. Only building the signature can report an error.
 */
#include "git/rewrite/recommit_message.h"

#include "git/core/object_text.h"
#include "util/text_encoding.h"
#include "util/unicode_text.h"

namespace tolv::git {
namespace {

constexpr const char* kUtf8 = "UTF-8";

std::string commit_encoding(git_repository* repo) {
  Config config;
  Buf value;
  if (git_repository_config_snapshot(out(config), repo) < 0 ||
      git_config_get_string_buf(value.get(), config.get(), "i18n.commitEncoding") < 0) {
    // An unset key is an ordinary case here, so libgit2's stored error is cleared lest later
    // reporting pick it up.
    git_error_clear();
    return kUtf8;
  }
  return std::string(value.view());
}

// Git's test: "UTF-8" and "utf8" in any case are one encoding; other names are compared ignoring case.
bool same_encoding(std::string_view a, std::string_view b) {
  if (is_utf8_encoding_name(a) && is_utf8_encoding_name(b)) return true;
  return ascii_lowercase(a) == ascii_lowercase(b);
}

// Text of the commit converted from its `encoding` header to the one new commits are written in.
std::string recommit_text(git_repository* repo, const git_commit* commit, const char* raw) {
  std::string text = raw != nullptr ? raw : "";
  const char* header = git_commit_message_encoding(commit);
  const std::string from = header != nullptr ? header : kUtf8;
  const std::string to = commit_encoding(repo);
  // Returning early keeps invalid bytes untouched: header "utf8" with setting "UTF-8" skips
  // conversion altogether.
  if (same_encoding(from, to)) return text;
  auto converted = convert_encoding(text, from, to);
  return converted ? std::move(*converted) : text;
}

}  // namespace

std::string recommit_message(git_repository* repo, const git_commit* commit) {
  return recommit_text(repo, commit, git_commit_message(commit));
}

// The author's original time and offset are kept. `git_signature_new` copies the strings, so the
// result outlives both the locals and the commit.
GitResult<Signature> recommit_author(git_repository* repo, const git_commit* commit) {
  const git_signature* author = git_commit_author(commit);
  const std::string name = recommit_text(repo, commit, author->name);
  const std::string email = recommit_text(repo, commit, author->email);
  Signature signature;
  if (auto made = check(git_signature_new(out(signature), name.c_str(), email.c_str(), author->when.time,
                                          author->when.offset));
      !made) {
    return fail(made.error());
  }
  return signature;
}

}  // namespace tolv::git
