#pragma once
// A command host with a home of its own and no system Git configuration, sending the page's
// repository with every repository command.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/command_host_client.h"
#include "support/temp_dir.h"

namespace tolv::testing {

class RepoHost {
 public:
  explicit RepoHost(std::map<std::string, std::optional<std::string>> env = {}) : host_(isolated(std::move(env))) {}

  Json open(const std::filesystem::path& repo) { return host_.call("initialize_project", {{"path", repo.string()}}); }
  Json call(const std::string& cmd, Json args, const std::filesystem::path& repo) {
    args["expectedRepo"] = repo.string();
    return host_.call(cmd, args);
  }
  CommandHostClient& client() { return host_; }
  // The host's home folder (HOME).
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  std::map<std::string, std::optional<std::string>> isolated(std::map<std::string, std::optional<std::string>> env) {
    env["HOME"] = home_.path().string();
    env["XDG_CONFIG_HOME"] = (home_.path() / "config").string();
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    return env;
  }

  TempDir home_;
  CommandHostClient host_;
};

}  // namespace tolv::testing
