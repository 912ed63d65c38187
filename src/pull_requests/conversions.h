#pragma once
// The services' pull requests into the page's record. `now` gives the time taken for a
// required date that is missing or does not read.
#include "hosting/issue_conversions.h"
#include "pull_requests/provider_records.h"
#include "pull_requests/pull_request.h"

namespace tolv::pull_requests {

PullRequest pull_request_from_github(GithubPr pr, const hosting::NowFn& now);
PullRequest pull_request_from_gitlab(GitlabMr mr, const hosting::NowFn& now);
PullRequest pull_request_from_bitbucket(BitbucketPr pr, const hosting::NowFn& now);

}  // namespace tolv::pull_requests
