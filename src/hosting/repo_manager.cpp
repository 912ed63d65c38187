/*
 * Replaces or drops the manager's hosting client and empties the cache along with it; installing
 * the same provider and token again leaves both as they are.
 */
#include "hosting/repo_manager.h"

namespace tolv {

void install_hosting_client(RepoManager& manager, GitProvider provider, const std::string& token) {
  if (manager.client && manager.client->provider() == provider && manager.client->token() == token) return;
  manager.client = std::make_unique<hosting::RepoApiClient>(token, provider, manager.settings);
  *manager.cache->write() = hosting::HostingCache{};
}

void reset_hosting_client(RepoManager& manager) {
  manager.client.reset();
  *manager.cache->write() = hosting::HostingCache{};
}

}  // namespace tolv
