/*
 * Turns a libgit2 commit into a CommitNode, and a CommitNode into a JSON object. commit_node takes
 * only what the commit records, so branches, tags and is_head have to be set on the node before
 * write_json, which emits whatever it holds at that moment.
 */
#include "git/history/commit_node.h"

#include "git/core/object_text.h"

namespace tolv::git {

namespace {

void write_list(JsonText& json, const std::vector<std::string>& texts) {
  json.begin_array();
  for (const auto& text : texts) json.string(text);
  json.end_array();
}

}  // namespace

void write_json(JsonText& json, const CommitNode& node) {
  json.begin_object();
  json.key("hash").string(node.hash);
  json.key("short_hash").string(node.short_hash);
  json.key("message").string(node.message);
  json.key("author").string(node.author);
  json.key("email").string(node.email);
  json.key("timestamp").signed_number(node.timestamp);
  json.key("parents");
  write_list(json, node.parents);
  json.key("branches");
  write_list(json, node.branches);
  json.key("tags");
  write_list(json, node.tags);
  json.key("is_head").boolean(node.is_head);
  json.end_object();
}

std::vector<std::string> commit_parent_ids(const git_commit* commit) {
  std::vector<std::string> parents;
  const unsigned count = git_commit_parentcount(commit);
  // The count bounds the index, so the dereferenced id is never null. A root commit gives an empty
  // list, a merge one id per parent.
  for (unsigned i = 0; i < count; ++i) parents.push_back(oid_to_hex(*git_commit_parent_id(commit, i)));
  return parents;
}

CommitNode commit_node(const git_commit* commit) {
  CommitNode node;
  node.hash = oid_to_hex(*git_commit_id(commit));
  node.short_hash = node.hash.substr(0, 8);
  node.message = commit_text(commit, git_commit_message(commit));
  // The signature belongs to the commit and is not freed here; its strings are read while the
  // commit is alive.
  const git_signature* author = git_commit_author(commit);
  node.author = commit_text(commit, author->name);
  node.email = commit_text(commit, author->email);
  node.timestamp = static_cast<std::int64_t>(author->when.time);
  node.parents = commit_parent_ids(commit);
  return node;
}

}  // namespace tolv::git
