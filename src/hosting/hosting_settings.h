#pragma once
// What the hosting client is built with: the services' API origins, its time limits and its
// clocks. The defaults are the public services and the real clocks; tests inject loopback
// origins, short limits and clocks of their own.
#include <chrono>
#include <functional>
#include <string>

#include "git/core/git_provider.h"

namespace tolv::hosting {

struct HostingOrigins {
  std::string github = "https://api.github.com";
  std::string gitlab = "https://gitlab.com";
  std::string bitbucket = "https://api.bitbucket.org";

  const std::string& of(GitProvider provider) const;
};

struct HostingClock {
  std::function<std::chrono::system_clock::time_point()> utc = [] { return std::chrono::system_clock::now(); };
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
};

struct HostingSettings {
  HostingOrigins origins;
  std::chrono::milliseconds total_timeout{30000};
  std::chrono::milliseconds connect_timeout{10000};
  HostingClock clock;
};

}  // namespace tolv::hosting
