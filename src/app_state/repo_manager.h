#pragma once
// The holder of the hosting API client and its response cache.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "json/json.h"
#include "concurrency/locked.h"

namespace tolv {

class RepoApiClient;  // built after sign-in by the hosting services

struct CachedResponse {
  Json value;
  std::chrono::steady_clock::time_point stored_at;
};

struct ResponseCache {
  std::map<std::string, CachedResponse> repositories;
  std::map<std::string, CachedResponse> issues;
  std::map<std::string, CachedResponse> pull_requests;
};

struct RepoManager {
  std::shared_ptr<RepoApiClient> client;
  std::chrono::seconds cache_lifetime{300};
  std::shared_ptr<RwLock<ResponseCache>> cache = std::make_shared<RwLock<ResponseCache>>();
};

// Drops the hosting client and starts an empty response cache; call under the manager's write lock.
inline void reset_hosting_client(RepoManager& manager) {
  manager.client.reset();
  manager.cache = std::make_shared<RwLock<ResponseCache>>();
}

}  // namespace tolv
