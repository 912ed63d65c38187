#pragma once
// The active repository session: which repository is open and the network token for it.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "auth/git_provider.h"

namespace tolv::git {

struct NetworkToken {
  GitProvider provider;
  std::string access_token;
};

struct GitState {
  std::optional<std::filesystem::path> repo_path;  // working directory of the active repository
  std::optional<NetworkToken> network_token;
  mutable std::mutex open_lock;  // held by open, clear and the network operations

  void set_network_token(GitProvider provider, std::string access_token) {
    network_token = NetworkToken{provider, std::move(access_token)};
  }
  void clear_network_token() { network_token.reset(); }
};

}  // namespace tolv::git
