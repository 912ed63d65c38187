#include "git/core/commit_identity.h"

#include <array>
#include <optional>
#include <string_view>

#include "concurrency/parallel_indexes.h"
#include "git/core/git_command.h"
#include "git/core/identity_settings.h"
#include "git/core/libgit2.h"

namespace tolv::git {
namespace {

enum class IdentityRole { Author, Committer };

struct RoleNames {
  const char* variable;  // what `git var` is asked
  std::string_view name_variable, email_variable, date_variable, name_setting, email_setting;
};

const RoleNames& names_of(IdentityRole role) {
  static const RoleNames author{"GIT_AUTHOR_IDENT", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_AUTHOR_DATE",
                                "author.name",      "author.email"};
  static const RoleNames committer{"GIT_COMMITTER_IDENT", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL",
                                   "GIT_COMMITTER_DATE",  "committer.name",     "committer.email"};
  return role == IdentityRole::Author ? author : committer;
}

// The characters git strips from the ends of a name and an e-mail; a name of nothing else is refused.
bool is_stripped_by_git(unsigned char c) {
  return c <= 32 || c == '.' || c == ',' || c == ':' || c == ';' || c == '<' || c == '>' || c == '"' || c == '\\' ||
         c == '\'';
}

bool has_kept_character(std::string_view name) {
  for (const char c : name) {
    if (!is_stripped_by_git(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Whether git is sure to accept `role`'s identity from the settings and the environment alone, by
// git's rule: the name is GIT_<ROLE>_NAME (set, even empty), else a non-empty <role>.name, else
// user.name once any name setting was met (even empty); the e-mail GIT_<ROLE>_EMAIL, else a
// non-empty <role>.email, else user.email once any e-mail setting was met, else a non-empty
// $EMAIL unless user.useConfigOnly. False where git would look further (the password database,
// the host's name) or refuse: an empty name, one of stripped characters only, a date given in the
// environment (which git parses), a setting without a value or a useConfigOnly git cannot read.
bool accepted_as_configured(const std::vector<IdentitySetting>& settings, const std::vector<std::string>& env,
                            IdentityRole role) {
  const RoleNames& names = names_of(role);
  if (auto date = environment_value(env, names.date_variable); date && !date->empty()) return false;
  std::string role_name, role_email, user_name;
  bool name_given = false;
  bool email_given = false;
  bool config_only = false;
  for (const auto& setting : settings) {
    if (setting.name == "user.useconfigonly") {
      const auto value = git_boolean_text(setting.value);
      if (!value) return false;
      config_only = *value;
      continue;
    }
    if (!setting.value) return false;
    const bool is_name = setting.name.ends_with(".name");
    (is_name ? name_given : email_given) = true;
    if (setting.name == names.name_setting) role_name = *setting.value;
    if (setting.name == names.email_setting) role_email = *setting.value;
    if (setting.name == "user.name") user_name = *setting.value;
  }
  const bool email_known = environment_value(env, names.email_variable) || !role_email.empty() || email_given ||
                           (!config_only && !environment_value(env, "EMAIL").value_or("").empty());
  if (!email_known) return false;
  std::optional<std::string> name = environment_value(env, names.name_variable);
  if (!name && !role_name.empty()) name = role_name;
  if (!name && name_given) name = user_name;
  return name && has_kept_character(*name);
}

GitStatus ask_git(const std::filesystem::path& workdir, IdentityRole role) {
  auto output = git_command(workdir, {"var", names_of(role).variable});
  if (!output) return fail(output.error());
  if (!output->success()) return fail(GitError::generic(git_failure_text(*output)));
  return ok_unit;
}

// The roles the configuration does not settle, in the order their refusals answer.
std::vector<IdentityRole> roles_to_ask(const std::filesystem::path& workdir, CommitRoles roles) {
  std::vector<IdentityRole> asked{IdentityRole::Committer};
  if (roles == CommitRoles::AuthorAndCommitter) asked.push_back(IdentityRole::Author);
  Repository repo;
  if (git_repository_open(out(repo), workdir.c_str()) < 0) {
    git_error_clear();
    return asked;
  }
  const auto env = git_environment();
  const auto settings = read_identity_settings(repo.get(), env);
  if (!settings) return asked;
  std::erase_if(asked, [&](IdentityRole role) { return accepted_as_configured(*settings, env, role); });
  return asked;
}

}  // namespace

GitStatus require_commit_identity(const std::filesystem::path& workdir, CommitRoles roles) {
  const auto asked = roles_to_ask(workdir, roles);
  if (asked.size() < 2) return asked.empty() ? ok_unit : ask_git(workdir, asked.front());
  // Both asked at once; the committer's refusal answers first, whichever ended first.
  std::array<std::optional<GitStatus>, 2> answers;
  for_each_index_parallel(asked.size(), asked.size(),
                          [&](std::size_t, std::size_t index) { answers[index] = ask_git(workdir, asked[index]); });
  return *answers[0] ? *answers[1] : *answers[0];
}

}  // namespace tolv::git
