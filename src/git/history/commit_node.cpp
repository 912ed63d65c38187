#include "git/history/commit_node.h"

#include "git/core/object_text.h"

namespace tolv::git {

Json to_json_value(const CommitNode& node) {
  return Json{{"hash", node.hash},         {"short_hash", node.short_hash}, {"message", node.message},
              {"author", node.author},     {"email", node.email},           {"timestamp", node.timestamp},
              {"parents", node.parents},   {"branches", node.branches},     {"tags", node.tags},
              {"is_head", node.is_head}};
}

std::vector<std::string> commit_parent_ids(const git_commit* commit) {
  std::vector<std::string> parents;
  const unsigned count = git_commit_parentcount(commit);
  for (unsigned i = 0; i < count; ++i) parents.push_back(oid_to_hex(*git_commit_parent_id(commit, i)));
  return parents;
}

CommitNode commit_node(const git_commit* commit) {
  CommitNode node;
  node.hash = oid_to_hex(*git_commit_id(commit));
  node.short_hash = node.hash.substr(0, 8);
  node.message = commit_text(commit, git_commit_message(commit));
  const git_signature* author = git_commit_author(commit);
  node.author = commit_text(commit, author->name);
  node.email = commit_text(commit, author->email);
  node.timestamp = static_cast<std::int64_t>(author->when.time);
  node.parents = commit_parent_ids(commit);
  return node;
}

}  // namespace tolv::git
