/*
 * Merges the resource lists of the connected servers and answers reads of one URI, cache first. A
 * read that misses the cache asks the eligible servers in turn while it holds `servers` for
 * writing, then stores the answer under the lock of `resource_cache`. The two locks are not held
 * together here, so their order does not matter to these functions.
 */
#include "mcp/resource_access.h"

#include "logging/log.h"
#include "logging/log_targets.h"

namespace tolv::mcp {
namespace {


bool is_eligible(const McpServerEntry& entry) { return entry.client && declares_resources(*entry.client); }

std::optional<Resource> fresh_cached(McpManager& manager, const std::string& uri) {
  auto cache = manager.resource_cache->read();
  auto found = cache->entries.find(uri);
  if (found == cache->entries.end()) return std::nullopt;
  auto age = std::chrono::steady_clock::now() - found->second.cached_at;
  if (age.count() < 0) age = std::chrono::steady_clock::duration::zero();
  // An age equal to the ttl still counts as fresh. An expired entry is not erased here; the next
  // successful read overwrites it.
  if (age > found->second.ttl) return std::nullopt;
  log::debug(kMcpLogTarget, "Cache hit for resource: {}", uri);
  return found->second.resource;
}

}  // namespace

std::vector<Resource> list_resources(McpManager& manager) {
  std::vector<Resource> all;
  auto servers = manager.servers->write();
  for (auto& [name, entry] : *servers) {
    if (!is_eligible(entry)) continue;
    auto listed = list_server_resources(*entry.client);
    if (!listed) {
      log::warn(kMcpLogTarget, "Failed to list resources from '{}': {}", name, listed.error().text());
      continue;
    }
    for (auto& resource : listed.value()) all.push_back(std::move(resource));
  }
  return all;
}

Result<Resource, McpError> read_resource(McpManager& manager, const std::string& uri) {
  if (auto cached = fresh_cached(manager, uri)) return std::move(*cached);
  std::optional<Resource> read;
  {
    auto servers = manager.servers->write();
    for (auto& [name, entry] : *servers) {
      if (!is_eligible(entry)) continue;
      auto answered = read_server_resource(*entry.client, uri);
      if (answered) {
        read = std::move(answered.value());
        break;
      }
      // Only an error of kind Resource moves the search on to the next server; another kind ends
      // the whole read.
      if (answered.error().kind != McpError::Kind::Resource) return fail(answered.error());
    }
  }
  if (!read) return fail(McpError::resource(uri, "Resource not found on any connected server"));
  auto cache = manager.resource_cache->write();
  // Replaces an expired entry, which a plain insert would leave in place.
  cache->entries.insert_or_assign(uri, CachedResource{*read, std::chrono::steady_clock::now(), cache->default_ttl});
  return std::move(*read);
}

}  // namespace tolv::mcp
