/*
 * Gives each hosting service its display name and its id, and turns text back into a service. The
 * two switches hold the spellings; both lookups walk kAllProviders and compare with what the
 * switches return, so a service left out of that array is not found.
 */
#include "git/core/git_provider.h"

#include <cctype>

#include "util/unicode_text.h"

namespace tolv {

std::string_view provider_name(GitProvider provider) {
  switch (provider) {
    case GitProvider::GitHub: return "GitHub";
    case GitProvider::GitLab: return "GitLab";
    case GitProvider::Bitbucket: return "Bitbucket";
  }
  return "";
}

std::string_view provider_id(GitProvider provider) {
  switch (provider) {
    case GitProvider::GitHub: return "github";
    case GitProvider::GitLab: return "gitlab";
    case GitProvider::Bitbucket: return "bitbucket";
  }
  return "";
}

std::string provider_settings_prefix(GitProvider provider) {
  std::string prefix(provider_id(provider));
  for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return prefix;
}

std::optional<GitProvider> provider_from_name(std::string_view name) {
  for (auto provider : kAllProviders) {
    // Compared exactly: "GitHub" is found, "github" is not.
    if (provider_name(provider) == name) return provider;
  }
  return std::nullopt;
}

Result<GitProvider> provider_from_str(std::string_view text) {
  // "GitLab" and "GITLAB" both become "gitlab" and match; the error still quotes the text as
  // given.
  const std::string lower = unicode_lowercase(text);
  for (auto provider : kAllProviders) {
    if (provider_id(provider) == lower) return provider;
  }
  return fail("Unknown provider: " + std::string(text));
}

}  // namespace tolv
