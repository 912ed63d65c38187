#pragma once
// The holder of the hosting client of the signed-in account, the lifetime of cached answers and
// the response cache. The application state keeps one behind a read-write lock: commands that
// use the client hold its read side for their whole run, replacing or removing the client takes
// the write side.
#include <chrono>
#include <memory>
#include <string>

#include "git/core/git_provider.h"
#include "hosting/api_client.h"
#include "hosting/hosting_cache.h"
#include "hosting/hosting_settings.h"

namespace tolv {

struct RepoManager {
  RepoManager() = default;
  explicit RepoManager(hosting::HostingSettings settings) : settings(std::move(settings)) {}

  std::unique_ptr<hosting::RepoApiClient> client;
  std::chrono::seconds cache_ttl{300};
  // The handle never changes; its content is emptied whenever the client is replaced or removed.
  std::shared_ptr<hosting::SharedCache> cache = std::make_shared<hosting::SharedCache>();
  hosting::HostingSettings settings;
};

// Keeps a client for this account and token as it is (with its cache and rate-limit figures);
// otherwise installs a new client and empties the cache. Call under the manager's write lock.
void install_hosting_client(RepoManager& manager, GitProvider provider, const std::string& token);

// Drops the hosting client and empties the response cache; call under the manager's write lock.
void reset_hosting_client(RepoManager& manager);

inline constexpr const char* kManagerNotInitialized =
    "Repository manager not initialized. Please authenticate first.";
// The shorter text of the commands that create or merge.
inline constexpr const char* kManagerNotInitializedShort = "Repository manager not initialized";

}  // namespace tolv
