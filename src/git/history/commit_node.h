#pragma once
// One commit as the history commands answer it.
#include <cstdint>
#include <string>
#include <vector>

#include "git/core/libgit2.h"
#include "json/json_text.h"

namespace tolv::git {

struct CommitNode {
  std::string hash;
  std::string short_hash;  // first 8 digits
  std::string message;     // these three as `commit_text` shows them
  std::string author;
  std::string email;
  std::int64_t timestamp = 0;  // author time, offset dropped
  std::vector<std::string> parents;
  std::vector<std::string> branches;
  std::vector<std::string> tags;
  bool is_head = false;
};

// Written straight as text: a page holds a thousand of them.
void write_json(JsonText& json, const CommitNode& node);

// The parents' ids, first parent first.
std::vector<std::string> commit_parent_ids(const git_commit* commit);

// The commit's own facts from its author signature; no decorations (empty lists, not HEAD).
CommitNode commit_node(const git_commit* commit);

}  // namespace tolv::git
