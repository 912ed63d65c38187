// The real command table: every name once, and the page's list of the commands that act on the
// open repository matching the commands that take its `expectedRepo`.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <stdexcept>

#include "commands/dispatcher.h"

namespace tolv {
namespace {

Result<std::string> answer_nothing(CommandContext&) { return std::string(); }

CommandDef named(const std::string& name) { return define_command(name, answer_nothing); }

// The names between `const REPOSITORY_BOUND_COMMANDS = new Set([` and `]);` in the page core.
std::set<std::string> page_repository_commands() {
  std::ifstream in(std::string(TOLV_UI_APP_DIR) + "/core.js");
  const std::string core(std::istreambuf_iterator<char>(in), {});
  const std::string opening = "const REPOSITORY_BOUND_COMMANDS = new Set([";
  const auto start = core.find(opening);
  if (start == std::string::npos) return {};
  const auto end = core.find("]);", start);
  const std::string list = core.substr(start + opening.size(), end - start - opening.size());
  std::set<std::string> names;
  const std::regex quoted("\"([a-z_]+)\"");
  for (std::sregex_iterator it(list.begin(), list.end(), quoted), last; it != last; ++it) names.insert((*it)[1]);
  return names;
}

TEST(CommandTable, RefusesTwoCommandsOfOneName) {
  std::vector<CommandDef> commands;
  commands.push_back(named("get_status"));
  commands.push_back(named("push"));
  commands.push_back(named("get_status"));
  EXPECT_THROW(CommandTable{std::move(commands)}, std::logic_error);
}

TEST(CommandTable, PageSendsTheOpenRepositoryToExactlyTheCommandsThatTakeIt) {
  std::set<std::string> taking_repository;
  for (const auto& name : command_table().names()) {
    const auto& keys = command_table().find(name)->keys;
    if (std::find(keys.begin(), keys.end(), "expectedRepo") != keys.end()) taking_repository.insert(name);
  }
  ASSERT_FALSE(taking_repository.empty());
  const auto page = page_repository_commands();
  std::string only_page, only_table;
  for (const auto& name : page) {
    if (!taking_repository.count(name)) only_page += name + " ";
  }
  // The AI panel passes the repository to the agent itself, and only when one is open.
  const std::set<std::string> passed_by_their_caller{"agent_chat"};
  for (const auto& name : taking_repository) {
    if (!page.count(name) && !passed_by_their_caller.count(name)) only_table += name + " ";
  }
  EXPECT_EQ(only_page, "") << "listed by the page, taking no expectedRepo";
  EXPECT_EQ(only_table, "") << "taking expectedRepo, not listed by the page";
}

}  // namespace
}  // namespace tolv
