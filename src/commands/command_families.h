/*
 * Declares the functions that fill the command table, one per family, and gathers their addresses
 * in a constant array. The table's builder walks that array once, handing the same vector to each
 * function in turn, and then indexes the collected commands by name. A family therefore needs both
 * its declaration and its array entry: one that is only declared compiles, but its commands are
 * unknown to the dispatcher. Names must differ across all families, since the table's constructor
 * throws on a duplicate.
 */
#pragma once
// Each command family adds its commands to the table.
#include <vector>

#include "commands/command.h"

namespace tolv {

using CommandFamily = void (*)(std::vector<CommandDef>&);

void add_ai_commands(std::vector<CommandDef>& commands);
void add_agent_commands(std::vector<CommandDef>& commands);
void add_project_commands(std::vector<CommandDef>& commands);
void add_files_commands(std::vector<CommandDef>& commands);
void add_terminal_commands(std::vector<CommandDef>& commands);
void add_git_changes_commands(std::vector<CommandDef>& commands);
void add_git_diff_commands(std::vector<CommandDef>& commands);
void add_git_branches_commands(std::vector<CommandDef>& commands);
void add_git_remotes_commands(std::vector<CommandDef>& commands);
void add_mcp_commands(std::vector<CommandDef>& commands);
void add_customer_auth_commands(std::vector<CommandDef>& commands);
void add_auth_commands(std::vector<CommandDef>& commands);
void add_git_history_commands(std::vector<CommandDef>& commands);
void add_git_stash_commands(std::vector<CommandDef>& commands);
void add_git_submodule_commands(std::vector<CommandDef>& commands);
void add_git_worktree_commands(std::vector<CommandDef>& commands);
void add_git_config_commands(std::vector<CommandDef>& commands);
void add_repo_commands(std::vector<CommandDef>& commands);

// History rewriting: merge, cherry-pick, revert, conflict sides and bisect.
void add_git_merge_commands(std::vector<CommandDef>& commands);
void add_updates_commands(std::vector<CommandDef>& commands);
void add_git_rebase_commands(std::vector<CommandDef>& commands);

// Families run in this order, which need not match the declarations above (merge comes before repo
// here). Lookups do not depend on it, because the finished table is an unordered map keyed by
// name.
inline constexpr CommandFamily kCommandFamilies[] = {
    add_ai_commands,
    add_agent_commands,
    add_project_commands,
    add_files_commands,
    add_terminal_commands,
    add_git_changes_commands,
    add_git_diff_commands,
    add_git_branches_commands,
    add_git_remotes_commands,
    add_mcp_commands,
    add_customer_auth_commands,
    add_auth_commands,
    add_git_history_commands,
    add_git_stash_commands,
    add_git_submodule_commands,
    add_git_worktree_commands,
    add_git_config_commands,
    add_git_merge_commands,
    add_repo_commands,
    add_updates_commands,
    add_git_rebase_commands,
};

}  // namespace tolv
