#pragma once
// Carries out a push plan through libgit2: force marks, the force-with-lease check and the
// pre-push hook before anything is sent, refused references, and the upstream to record. Blocking.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "git/core/write_turn.h"
#include "git/remotes/push_plan.h"

namespace tolv::git {

// Remote reference name (refs/heads/...) -> the id its remote-tracking reference records.
using LeaseExpectations = std::map<std::string, git_oid>;

// Refused references of one push, "refname: status" in the order the remote reported them.
class PushRejections {
 public:
  void collect_push_rejections(const char* refname, const char* status);
  const std::vector<std::string>& entries() const { return entries_; }
  std::string joined() const;

 private:
  std::vector<std::string> entries_;
};

// The URL a push uses: the push URL, else the URL (each only when UTF-8), else empty.
std::string push_url_of(git_remote* remote);

GitResult<LeaseExpectations> lease_expectations(git_repository* repo, const std::string& remote_name);

GitStatus check_force_with_lease(const LeaseExpectations& expectations, const git_push_update** updates, size_t count);

// libgit2's push in its two halves: the upload holding no lock, then, after `write_turn`, the
// remote-tracking references it moved. Failures read as network failures of `url`.
GitStatus upload_and_update_tips(git_remote* remote, const git_strarray* specs, const git_push_options& options,
                                 const WriteTurn& write_turn, const std::string& url, bool has_token);

// Pushes the plan; the remote-tracking references and the upstream are written after `write_turn`
// (`write_turn_held` where the caller holds the write lock already).
GitStatus push_to_remote(PushPlan plan, const WriteTurn& write_turn);

}  // namespace tolv::git
