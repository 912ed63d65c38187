// Repository hosting commands: the hosting client of the signed-in account, the hosted
// repository's facts, its issues and issue creation.
#include "commands/blocking_step.h"
#include "commands/command_families.h"
#include "git/core/repo_guard.h"
#include "hosting/issue_creation.h"
#include "hosting/issue_listing.h"
#include "hosting/remote_resolution.h"
#include "hosting/repo_facts.h"

namespace tolv {
namespace {

using OptText = std::optional<std::string>;

Result<bool> init_repo_manager(CommandContext& ctx) {
  auto token = ctx.state.auth_manager->get_valid_hosting_token();
  if (!token) return fail("Not authenticated");
  install_hosting_client(*ctx.state.repo_manager->write(), token->provider, token->access_token);
  return true;
}

// The repository guard, the read side of the manager for the whole run, the client test, the
// resolution of the hosted repository, then `work(manager, remote)`; errors answer their text.
template <class T, class Work>
Result<T> run_hosting_command(CommandContext& ctx, const OptText& expected_repo, const char* not_initialized,
                              Work&& work) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  auto manager = ctx.state.repo_manager->read();
  if (!manager->client) return fail(not_initialized);
  return run_blocking_step([&]() -> Result<T> {
    auto path = guard->repo_path();
    auto remote = hosting::resolve_hosting_repository(path ? std::optional(path.value()) : std::nullopt);
    if (!remote) return fail(remote.error());
    auto outcome = work(*manager, remote.value());
    if (!outcome) return fail(outcome.error().text());
    return std::move(outcome.value());
  });
}

Result<hosting::RepoInfo> get_repo_info(CommandContext& ctx, OptText expected_repo) {
  return run_hosting_command<hosting::RepoInfo>(ctx, expected_repo, kManagerNotInitialized,
                                                [](const RepoManager& manager, const hosting::RemoteRepo& remote) {
                                                  return hosting::load_repo_info(manager, remote);
                                                });
}

Result<std::vector<hosting::RepoIssue>> get_issues(CommandContext& ctx, std::string state_filter,
                                                   OptText expected_repo) {
  hosting::ListFilter filter;
  filter.state = std::move(state_filter);
  filter.per_page = 50;
  filter.page = 1;
  return run_hosting_command<std::vector<hosting::RepoIssue>>(
      ctx, expected_repo, kManagerNotInitialized,
      [&](const RepoManager& manager, const hosting::RemoteRepo& remote) {
        return hosting::list_issues(manager, remote, filter);
      });
}

Result<hosting::RepoIssue> create_issue(CommandContext& ctx, std::string title, std::string body,
                                        std::vector<std::string> labels, OptText expected_repo) {
  hosting::NewIssue issue{std::move(title), std::move(body), std::move(labels), {}, std::nullopt};
  return run_hosting_command<hosting::RepoIssue>(ctx, expected_repo, kManagerNotInitializedShort,
                                                 [&](const RepoManager& manager, const hosting::RemoteRepo& remote) {
                                                   return hosting::create_hosting_issue(manager, remote, issue);
                                                 });
}

}  // namespace

void add_repo_commands(std::vector<CommandDef>& commands) {
  commands.push_back(define_command("init_repo_manager", init_repo_manager));
  commands.push_back(define_command("get_repo_info", get_repo_info, arg<OptText>("expectedRepo")));
  commands.push_back(define_command("get_issues", get_issues, arg<std::string>("stateFilter"),
                                    arg<OptText>("expectedRepo")));
  commands.push_back(define_command("create_issue", create_issue, arg<std::string>("title"), arg<std::string>("body"),
                                    arg<std::vector<std::string>>("labels"), arg<OptText>("expectedRepo")));
}

}  // namespace tolv
