/*
 * Fetches the facts of a hosted repository and brings three services' records into one RepoInfo.
 * load_repo_info is the way in: it asks the cache, and on a miss picks the fetch function for the
 * remote's provider. Each fetch function requests one record, passes a failure on unchanged, and
 * otherwise gives the record to its converter together with the client's clock. Only a successful
 * result is put in the cache, so a failed fetch is tried again at the next call.
 */
#include "hosting/repo_facts.h"

#include "hosting/percent_encode.h"

namespace tolv::hosting {
namespace {

// The function keeps a reference to the client, so it must not outlive it; here it is used only
// for the duration of one conversion.
NowFn utc_now_of(const RepoApiClient& client) {
  return [&client] { return client.clock().utc(); };
}

}  // namespace

// Takes the record by value so that its strings can be moved into the result. A repository without
// a default branch or visibility is given "main" and "public".
RepoInfo repo_info_from_github(GithubRepo repo, const NowFn& now) {
  RepoInfo info;
  info.id = id_text(repo.id);
  info.name = std::move(repo.name);
  info.full_name = std::move(repo.full_name);
  info.description = std::move(repo.description);
  info.url = std::move(repo.html_url);
  info.default_branch = repo.default_branch.value_or("main");
  info.stars = repo.stargazers_count;
  info.forks = repo.forks_count;
  info.open_issues = repo.open_issues_count;
  info.language = std::move(repo.language);
  info.visibility = repo.visibility.value_or("public");
  info.created_at = required_instant(repo.created_at, now);
  info.updated_at = required_instant(repo.updated_at, now);
  // An absent owner becomes an empty user, so the owner in the result needs no check for presence.
  info.owner = repo.owner ? repo_user_from(std::move(*repo.owner)) : empty_repo_user();
  info.is_fork = repo.fork;
  info.topics = std::move(repo.topics);
  info.archived = repo.archived;
  info.disabled = repo.disabled;
  return info;
}

// No language or disabled flag is set from this record, so both keep the defaults of RepoInfo.
RepoInfo repo_info_from_gitlab(GitlabProject project, const NowFn& now) {
  RepoInfo info;
  info.id = id_text(project.id);
  info.name = std::move(project.name);
  info.full_name = std::move(project.path_with_namespace);
  info.description = std::move(project.description);
  info.url = std::move(project.web_url);
  info.default_branch = project.default_branch.value_or("main");
  info.stars = project.star_count;
  info.forks = project.forks_count;
  info.open_issues = project.open_issues_count;
  info.visibility = project.visibility.value_or("public");
  info.created_at = required_instant(project.created_at, now);
  // The time of the last activity stands in for the update time.
  info.updated_at = required_instant(project.last_activity_at, now);
  info.owner = project.owner ? repo_user_from(std::move(*project.owner)) : empty_repo_user();
  info.is_fork = project.forked_from_project;
  info.topics = std::move(project.topics);
  info.archived = project.archived;
  return info;
}

// Stars, forks, open issues, topics and the archived and disabled flags are not set here and keep
// the defaults of RepoInfo.
RepoInfo repo_info_from_bitbucket(BitbucketRepo repo, const NowFn& now) {
  RepoInfo info;
  info.id = std::move(repo.uuid);
  info.name = std::move(repo.name);
  info.full_name = std::move(repo.full_name);
  info.description = std::move(repo.description);
  // Both the links and the html entry within them may be absent; the URL then keeps its default.
  if (repo.links && repo.links->html) info.url = std::move(repo.links->html->href);
  info.default_branch = repo.mainbranch ? std::move(repo.mainbranch->name) : std::string("main");
  // An empty language is treated like an absent one, so the result does not carry an empty name.
  if (repo.language && !repo.language->empty()) info.language = std::move(repo.language);
  info.visibility = repo.is_private ? "private" : "public";
  info.created_at = required_instant(repo.created_on, now);
  info.updated_at = required_instant(repo.updated_on, now);
  if (repo.owner) {
    BitbucketUser& owner = *repo.owner;
    info.owner.id = std::move(owner.uuid);
    info.owner.username = std::move(owner.username);
    info.owner.name = std::move(owner.display_name);
    if (owner.links && owner.links->avatar) info.owner.avatar_url = std::move(owner.links->avatar->href);
    info.owner.email = std::move(owner.email);
  }
  info.is_fork = repo.parent;
  return info;
}

HostingResult<RepoInfo> fetch_github_repo(const RepoApiClient& client, const std::string& owner,
                                          const std::string& repo) {
  auto reply = fetch_record(client, GitProvider::GitHub, "GET",
                            client.url(GitProvider::GitHub, "/repos/" + owner + "/" + repo), read_github_repo);
  if (!reply) return fail(std::move(reply.error()));
  return repo_info_from_github(std::move(reply.value()), utc_now_of(client));
}

// The whole project path identifies the project in a single URL segment, so it is percent-encoded
// as one component, with the slashes between its groups included.
HostingResult<RepoInfo> fetch_gitlab_project(const RepoApiClient& client, const std::string& path) {
  auto reply = fetch_record(client, GitProvider::GitLab, "GET",
                            client.url(GitProvider::GitLab, "/api/v4/projects/" + percent_encode_component(path)),
                            read_gitlab_project);
  if (!reply) return fail(std::move(reply.error()));
  return repo_info_from_gitlab(std::move(reply.value()), utc_now_of(client));
}

HostingResult<RepoInfo> fetch_bitbucket_repo(const RepoApiClient& client, const std::string& owner,
                                             const std::string& repo) {
  auto reply =
      fetch_record(client, GitProvider::Bitbucket, "GET",
                   client.url(GitProvider::Bitbucket, "/2.0/repositories/" + owner + "/" + repo), read_bitbucket_repo);
  if (!reply) return fail(std::move(reply.error()));
  return repo_info_from_bitbucket(std::move(reply.value()), utc_now_of(client));
}

// A GitLab remote has an empty repo, so its key ends in a slash after the project path. The
// provider in the key keeps equal owner and repository names on different services apart.
std::string repo_info_cache_key(const RemoteRepo& remote) {
  return "repo:" + std::string(provider_id(remote.provider)) + ":" + remote.owner + "/" + remote.repo;
}

// The manager's client and cache are both dereferenced without a check, so they must be set before
// the call.
HostingResult<RepoInfo> load_repo_info(const RepoManager& manager, const RemoteRepo& remote) {
  const RepoApiClient& client = *manager.client;
  const std::string key = repo_info_cache_key(remote);
  // Freshness is measured on the monotonic clock, which a change of the system time does not
  // affect.
  if (auto cached = cache_get(*manager.cache, &HostingCache::repo_info, key, client.clock().monotonic())) {
    log::debug(kRepoLogTarget, "Returning cached repo info");
    return std::move(*cached);
  }
  // This failure remains the answer if no case below matches the provider.
  HostingResult<RepoInfo> fetched = fail(RepoApiError::api("unknown service"));
  switch (remote.provider) {
    case GitProvider::GitHub:
      fetched = fetch_github_repo(client, remote.owner, remote.repo);
      break;
    case GitProvider::GitLab:
      fetched = fetch_gitlab_project(client, remote.owner);
      break;
    case GitProvider::Bitbucket:
      fetched = fetch_bitbucket_repo(client, remote.owner, remote.repo);
      break;
  }
  if (fetched) {
    // The clock is read again, so the entry gets the time after the request and not that of the
    // lookup. The value is passed without a move because it is still returned below.
    cache_put(*manager.cache, &HostingCache::repo_info, key, fetched.value(), client.clock().monotonic(),
              manager.cache_ttl);
  }
  return fetched;
}

}  // namespace tolv::hosting
