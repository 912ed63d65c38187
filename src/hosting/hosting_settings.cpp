/*
 * Picks a provider's API origin, returned by reference into the settings object, with GitHub's for
 * an unlisted value.
 */
#include "hosting/hosting_settings.h"

namespace tolv::hosting {

const std::string& HostingOrigins::of(GitProvider provider) const {
  switch (provider) {
    case GitProvider::GitHub:
      return github;
    case GitProvider::GitLab:
      return gitlab;
    case GitProvider::Bitbucket:
      return bitbucket;
  }
  return github;
}

}  // namespace tolv::hosting
