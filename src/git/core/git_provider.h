#pragma once
// The three hosting services, in their fixed order.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tolv {

enum class GitProvider { GitHub, GitLab, Bitbucket };

inline constexpr std::array<GitProvider, 3> kAllProviders{GitProvider::GitHub, GitProvider::GitLab,
                                                          GitProvider::Bitbucket};

// "GitHub", "GitLab", "Bitbucket": JSON records and messages.
std::string_view provider_name(GitProvider provider);
// "github", "gitlab", "bitbucket": arguments, URLs and credential-store entries.
std::string_view provider_id(GitProvider provider);
// "GITHUB", ...: the prefix of the client settings.
std::string provider_settings_prefix(GitProvider provider);

std::optional<GitProvider> provider_from_name(std::string_view name);
// Lower-cases, then matches an id; "Unknown provider: {text}" otherwise.
Result<GitProvider> provider_from_str(std::string_view text);

}  // namespace tolv
