// Repository hosting commands: the hosting client of the signed-in account, the hosted
// repository's facts, its issues and issue creation, and its pull requests.
#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "hosting/issue_creation.h"
#include "hosting/issue_listing.h"
#include "hosting/remote_resolution.h"
#include "hosting/repo_facts.h"
#include "pull_requests/creation.h"
#include "pull_requests/listing.h"
#include "pull_requests/merging.h"

namespace tolv {
namespace {

using OptText = std::optional<std::string>;

// Until this has installed a client, the commands that go through run_hosting_command answer their
// not-initialized text. The token is fetched first, so a missing sign-in fails before the write
// side of the manager is taken. That write handle is a temporary and is let go at the end of the
// install statement.
Result<bool> init_repo_manager(CommandContext& ctx) {
  auto token = ctx.state.auth_manager->get_valid_hosting_token();
  if (!token) return fail("Not authenticated");
  install_hosting_client(*ctx.state.repo_manager->write(), token->provider, token->access_token);
  return true;
}

// The hosted repository is resolved under the repository guard; the request itself waits with
// no repository lock, on the read side of the manager; errors answer their text (a hosting error
// its display text).
template <class T, class Work>
Result<T> run_hosting_command(CommandContext& ctx, const OptText& expected_repo, const char* not_initialized,
                              Work&& work) {
  // The read handle is a temporary that ends with this expression, so the manager is not held
  // while the repository is resolved.
  auto not_ready = [&] { return !ctx.state.repo_manager->read()->client; };
  return run_remote_command<T>(
      ctx, expected_repo,
      [&](const std::filesystem::path& path) -> Result<hosting::RemoteRepo> {
        // Checked before the remote is looked up, so a missing client is reported in preference to
        // a repository that has no usable remote.
        if (not_ready()) return fail(not_initialized);
        return hosting::resolve_hosting_repository(path);
      },
      [&](const hosting::RemoteRepo& remote) -> Result<T> {
        // Held until the request has been answered, so the client cannot be replaced under it;
        // init_repo_manager, which needs the write side, waits for requests in progress.
        auto manager = ctx.state.repo_manager->read();
        // The client is tested again because the manager was let go between the two steps and may
        // have changed since the first test.
        if (!manager->client) return fail(not_initialized);
        auto outcome = work(*manager, remote);
        if (!outcome) {
          // Chosen at compile time from the error type of `work`: an error with a text() member is
          // reduced to that text, and one without it is passed on as it is. This lets callers
          // return either kind from their lambda.
          if constexpr (requires { outcome.error().text(); }) return fail(outcome.error().text());
          else return fail(outcome.error());
        }
        return std::move(outcome.value());
      });
}

Result<hosting::RepoInfo> get_repo_info(CommandContext& ctx, OptText expected_repo) {
  return run_hosting_command<hosting::RepoInfo>(ctx, expected_repo, kManagerNotInitialized,
                                                [](const RepoManager& manager, const hosting::RemoteRepo& remote) {
                                                  return hosting::load_repo_info(manager, remote);
                                                });
}

// Asks for the first page of 50 only, and passes the state filter on unchecked. With more issues
// than that, the rest are not requested.
Result<std::vector<hosting::RepoIssue>> get_issues(CommandContext& ctx, std::string state_filter,
                                                   OptText expected_repo) {
  hosting::ListFilter filter;
  filter.state = std::move(state_filter);
  filter.per_page = 50;
  filter.page = 1;
  // Capturing by reference is sound because the work runs before run_hosting_command returns,
  // while `filter` is still in scope. The other commands here that capture locals rely on the same
  // thing.
  return run_hosting_command<std::vector<hosting::RepoIssue>>(
      ctx, expected_repo, kManagerNotInitialized,
      [&](const RepoManager& manager, const hosting::RemoteRepo& remote) {
        return hosting::list_issues(manager, remote, filter);
      });
}

Result<hosting::RepoIssue> create_issue(CommandContext& ctx, std::string title, std::string body,
                                        std::vector<std::string> labels, OptText expected_repo) {
  // Filled by position, so the order must follow the fields of NewIssue; the last two are left
  // empty.
  hosting::NewIssue issue{std::move(title), std::move(body), std::move(labels), {}, std::nullopt};
  // The commands that create or merge answer the short not-initialized text, while those that
  // fetch answer the longer one.
  return run_hosting_command<hosting::RepoIssue>(ctx, expected_repo, kManagerNotInitializedShort,
                                                 [&](const RepoManager& manager, const hosting::RemoteRepo& remote) {
                                                   return hosting::create_hosting_issue(manager, remote, issue);
                                                 });
}

// ---- Pull requests ----

Result<Json> get_pull_requests(CommandContext& ctx, std::string state_filter, OptText expected_repo) {
  // Same paging as get_issues: one request for the first 50, with no further page fetched.
  hosting::ListFilter filter;
  filter.state = std::move(state_filter);
  filter.per_page = 50;
  filter.page = 1;
  return run_hosting_command<Json>(ctx, expected_repo, kManagerNotInitialized,
                                   [&](const RepoManager& manager, const hosting::RemoteRepo& remote) {
                                     return pull_requests::list_pull_requests(manager, remote, filter);
                                   });
}

Result<pull_requests::PullRequest> create_pull_request(CommandContext& ctx, std::string title, std::string body,
                                                      std::string head, std::string base, OptText expected_repo) {
  // Filled by position. Title, body, head and base are all strings, so swapping two of them would
  // still compile and would send the wrong branches or text.
  pull_requests::NewPullRequest pr{std::move(title), std::move(body), std::move(head), std::move(base), false, true};
  return run_hosting_command<pull_requests::PullRequest>(
      ctx, expected_repo, kManagerNotInitializedShort,
      [&](const RepoManager& manager, const hosting::RemoteRepo& remote) {
        return pull_requests::open_pull_request(manager, remote, pr);
      });
}

Result<pull_requests::MergeResult> merge_pull_request(CommandContext& ctx, std::uint32_t number, std::string method,
                                                     OptText expected_repo) {
  return run_hosting_command<pull_requests::MergeResult>(
      ctx, expected_repo, kManagerNotInitializedShort,
      [&](const RepoManager& manager, const hosting::RemoteRepo& remote) -> Result<pull_requests::MergeResult> {
        // The word is checked only once the repository is resolved and a client is present, so
        // those failures are answered before an invalid method. It is still checked before the
        // merge request, so an unknown word merges nothing.
        auto chosen = pull_requests::merge_method_from_word(method);
        if (!chosen) return fail(pull_requests::kInvalidMergeMethod);
        pull_requests::MergeOptions options;
        options.method = *chosen;
        auto merged = pull_requests::merge_hosting_pull_request(manager, remote, number, options);
        // Reduced to text here because this lambda also fails with a plain message for an invalid
        // method, and both must share one result type. run_hosting_command then passes the text on
        // unchanged.
        if (!merged) return fail(merged.error().text());
        return std::move(merged.value());
      });
}

}  // namespace

// The access decides whether equal calls may share a run. The three fetching commands are Read, so
// identical requests in flight get one answer. Creating and merging are ReadThenAct, so two equal
// create_issue calls each run and each send their request. init_repo_manager has no access because
// it never enters run_repo_command.
void add_repo_commands(std::vector<CommandDef>& commands) {
  commands.push_back(define_command("init_repo_manager", init_repo_manager));
  commands.push_back(define_command("get_repo_info", RepoAccess::Read, get_repo_info, arg<OptText>("expectedRepo")));
  commands.push_back(define_command("get_issues", RepoAccess::Read, get_issues, arg<std::string>("stateFilter"),
                                    arg<OptText>("expectedRepo")));
  commands.push_back(define_command("create_issue", RepoAccess::ReadThenAct, create_issue, arg<std::string>("title"),
                                    arg<std::string>("body"), arg<std::vector<std::string>>("labels"),
                                    arg<OptText>("expectedRepo")));
  commands.push_back(define_command("get_pull_requests", RepoAccess::Read, get_pull_requests,
                                    arg<std::string>("stateFilter"), arg<OptText>("expectedRepo")));
  commands.push_back(define_command("create_pull_request", RepoAccess::ReadThenAct, create_pull_request,
                                    arg<std::string>("title"), arg<std::string>("body"), arg<std::string>("head"),
                                    arg<std::string>("base"), arg<OptText>("expectedRepo")));
  commands.push_back(define_command("merge_pull_request", RepoAccess::ReadThenAct, merge_pull_request,
                                    arg<std::uint32_t>("number"), arg<std::string>("method"),
                                    arg<OptText>("expectedRepo")));
}

}  // namespace tolv
