/*
 * Reads filter drivers from the Git configuration, either as a quick test for whether there are
 * any or as one driver by name. The quick test turns failures into true, so callers go on to the
 * full read, and that one reports them as errors.
 */
#include "git/core/filter_driver_config.h"

#include "git/core/libgit2.h"

namespace tolv::git {
namespace {

// A text setting; none when it is not set.
GitResult<std::optional<std::string>> text_setting(git_config* config, const std::string& key) {
  Buf value;
  const int rc = git_config_get_string_buf(value.get(), config, key.c_str());
  if (rc == GIT_ENOTFOUND) return std::optional<std::string>();
  if (rc < 0) return fail(GitError::from_libgit2(rc));
  return std::optional<std::string>(value.str());
}

}  // namespace

const std::string& FilterDriver::command_for(FilterDirection direction) const {
  static const std::string none;
  // A configured process takes over both directions, so the one-shot commands are hidden even when
  // set. The static empty string gives the returned reference something lasting to refer to.
  if (!process.empty()) return none;
  return direction == FilterDirection::Clean ? clean : smudge;
}

bool defines_filter_drivers(git_config* config) {
  ConfigIterator settings;
  // The pattern needs a name between the outer dots: "filter.x.clean" matches, "filter.clean" does
  // not.
  if (git_config_iterator_glob_new(out(settings), config, "^filter\\..+\\.(clean|smudge|process|required)$") < 0) {
    git_error_clear();
    return true;
  }
  git_config_entry* entry = nullptr;
  // One step is enough: only an immediate end proves that there are no drivers. An entry and an
  // error both lead to true.
  const int rc = git_config_next(&entry, settings.get());
  if (rc == GIT_ITEROVER) return false;
  git_error_clear();
  return true;
}

bool defines_filter_drivers(git_repository* repo) {
  Config config;
  if (git_repository_config(out(config), repo) < 0) {
    git_error_clear();
    return true;
  }
  return defines_filter_drivers(config.get());
}

GitResult<std::optional<FilterDriver>> read_filter_driver(git_repository* repo, const std::string& name) {
  Config config;
  if (auto opened = check(git_repository_config(out(config), repo)); !opened) return fail(opened.error());
  const std::string prefix = "filter." + name + ".";
  FilterDriver driver;
  driver.name = name;
  bool known = false;
  for (auto [key, field] : {std::pair{"clean", &driver.clean}, {"smudge", &driver.smudge}, {"process", &driver.process}}) {
    auto value = text_setting(config.get(), prefix + key);
    if (!value) return fail(value.error());
    if (!value->has_value()) continue;
    // Being set is what counts, not the value: an empty "clean" still makes the driver known,
    // though it runs nothing.
    known = true;
    *field = std::move(**value);
  }
  int required = 0;
  const int rc = git_config_get_bool(&required, config.get(), (prefix + "required").c_str());
  // A value that is not a boolean fails the whole read instead of passing as "not required".
  if (rc < 0 && rc != GIT_ENOTFOUND) return fail(GitError::from_libgit2(rc));
  if (rc == 0) {
    known = true;
    driver.required = required != 0;
  }
  if (!known) return std::optional<FilterDriver>();
  return std::optional<FilterDriver>(std::move(driver));
}

}  // namespace tolv::git
