/*
 * Finds a user name and password for a URL by running the credential helpers that the Git
 * configuration names for it. The URL is parsed into a request, the credential sections that match
 * the request supply the helpers and options, and each helper runs through the shell with the
 * request on its input until one answers with both fields. The same URL parser reads the patterns
 * of the sections, so target and pattern are compared field by field. Sections are matched against
 * the full path, which is why the path may be dropped only after the helpers are chosen.
 */
#include "git/core/credential_helper.h"

#include "git/core/git_command.h"
#include "platform/process.h"
#include "util/percent_decode.h"
#include "util/unicode_text.h"

namespace tolv::git {
namespace {

// A "credential.<pattern>.<key>" section applies when its URL is the target or a parent of it.
bool section_matches(std::string_view pattern, const CredentialRequest& request) {
  // A pattern without "://" does not parse and so matches nothing. The host keeps its port, so
  // "host" and "host:8443" are different hosts.
  auto parsed = credential_request_for(pattern);
  if (!parsed || parsed->protocol != request.protocol || ascii_lowercase(parsed->host) != ascii_lowercase(request.host)) return false;
  // A pattern that names a user applies only when the request has that same user; one without a
  // user applies to all of them.
  if (parsed->username && parsed->username != request.username) return false;
  std::string_view want = parsed->path;
  while (!want.empty() && want.back() == '/') want.remove_suffix(1);
  if (want.empty()) return true;
  std::string_view path = request.path;
  // The match must end at a folder boundary: "team" covers "team" and "team/repo" but not
  // "teamwork".
  return path.substr(0, want.size()) == want && (path.size() == want.size() || path[want.size()] == '/');
}

// Values of "credential.<key>" and matching "credential.<url>.<key>", in configuration order.
std::vector<std::string> credential_values(git_config* config, const CredentialRequest& request, std::string_view key) {
  std::vector<std::string> values;
  ConfigIterator entries;
  if (git_config_iterator_glob_new(out(entries), config, "^credential\\.") < 0) return values;
  git_config_entry* entry = nullptr;
  std::string suffix(".");
  suffix += ascii_lowercase(key);
  while (git_config_next(&entry, entries.get()) == 0) {
    constexpr std::string_view section = "credential";
    std::string_view name = entry->name;
    // The length is checked first, since the subtraction in the substr would wrap round on a
    // shorter name.
    if (name.size() < section.size() + suffix.size() || ascii_lowercase(name.substr(name.size() - suffix.size())) != suffix) {
      continue;
    }
    // Between "credential" and ".key": empty, or "." followed by the URL pattern.
    std::string_view middle = name.substr(section.size(), name.size() - section.size() - suffix.size());
    if (!middle.empty()) middle.remove_prefix(1);
    if (middle.empty() || section_matches(middle, request)) values.emplace_back(entry->value ? entry->value : "");
  }
  return values;
}

bool config_true(const std::string& value) {
  const std::string v = ascii_lowercase(value);
  return v == "true" || v == "yes" || v == "on" || v == "1";
}

std::vector<std::string> helpers_for(git_config* config, const CredentialRequest& request) {
  std::vector<std::string> helpers;
  for (auto& value : credential_values(config, request, "helper")) {
    if (value.empty()) {
      // An empty value discards the helpers listed before it, as in git: the values "a", "" and
      // "b" leave only "b". This lets a later configuration file override an earlier one.
      helpers.clear();
    } else {
      helpers.push_back(std::move(value));
    }
  }
  return helpers;
}

// The protocol is one "name=value" line per field: a value holding a line break or a NUL (from a
// percent-encoded user name, say) could add fields of its own, such as another host, and a request
// without a host would match any stored credential. Git refuses both, and so do we.
bool safe_for_protocol(const CredentialRequest& request) {
  auto safe = [](std::string_view value) {
    // The length is given because the text holds a NUL, at which a plain literal would end.
    return value.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
  };
  return !request.host.empty() && safe(request.protocol) && safe(request.host) && safe(request.path) &&
         (!request.username || safe(*request.username));
}

std::optional<UserPassword> ask_helper(const std::string& helper, const CredentialRequest& request) {
  std::string input = "protocol=" + request.protocol + "\nhost=" + request.host + "\n";
  if (!request.path.empty()) input += "path=" + request.path + "\n";
  if (request.username) input += "username=" + *request.username + "\n";
  // The blank line marks the end of the request for the helper.
  input += "\n";

  platform::ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", helper_command(helper)};
  spec.env = git_environment();
  spec.input = std::move(input);
  auto output = platform::run_process(spec);
  if (!output || !output->success()) return std::nullopt;

  // The helper may answer with the password alone, in which case the requested user name stands; a
  // name it does send replaces it.
  std::optional<std::string> username = request.username;
  std::optional<std::string> password;
  std::size_t start = 0;
  const std::string& text = output->out;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Without a final line feed the rest of the text is the last line, and the loop ends after
    // reading it.
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the first "=" separates name from value, so a password may contain more of them.
    if (auto eq = line.find('='); eq != std::string::npos) {
      std::string name = line.substr(0, eq);
      if (name == "username") username = line.substr(eq + 1);
      if (name == "password") password = line.substr(eq + 1);
      if (name == "quit" && config_true(line.substr(eq + 1))) break;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // An incomplete answer counts as none, and the caller goes on to the next helper.
  if (!username || !password) return std::nullopt;
  return UserPassword{std::move(*username), std::move(*password)};
}

}  // namespace

std::optional<CredentialRequest> credential_request_for(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  CredentialRequest request;
  request.protocol = ascii_lowercase(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // The last "@" ends the user part, so an unescaped "@" inside it does not cut the host short.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view user = authority.substr(0, at);
    request.username = percent_decode(user.substr(0, user.find(':')));
    authority = authority.substr(at + 1);
  }
  request.host = std::string(authority);
  if (slash != std::string_view::npos) {
    std::string_view path = rest.substr(slash + 1);
    request.path = std::string(path.substr(0, path.find_first_of("?#")));
  }
  return request;
}

std::vector<std::string> configured_helpers(git_config* config, std::string_view url) {
  auto request = credential_request_for(url);
  if (!request || config == nullptr) return {};
  return helpers_for(config, *request);
}

std::string helper_command(std::string_view helper) {
  // The text after "!" is a shell command and gets "get" as its last argument. Any other helper
  // but an absolute path is a name, with its arguments kept: "cache --timeout=60" becomes "git
  // credential-cache --timeout=60 get".
  if (!helper.empty() && helper.front() == '!') return std::string(helper.substr(1)) + " get";
  if (!helper.empty() && helper.front() == '/') return std::string(helper) + " get";
  return "git credential-" + std::string(helper) + " get";
}

std::optional<UserPassword> ask_credential_helpers(git_config* config, std::string_view url,
                                                   const std::optional<std::string>& username) {
  auto request = credential_request_for(url);
  if (!request || config == nullptr) return std::nullopt;
  // The caller's user name replaces the one in the URL even when it is absent; the configuration
  // is then asked for one.
  request->username = username;
  if (!request->username) {
    auto configured = credential_values(config, *request, "username");
    // The last configured value wins, as a later setting overrides an earlier one. It is set
    // before the helpers are looked up, because sections that name a user match against it.
    if (!configured.empty()) request->username = configured.back();
  }
  auto use_path = credential_values(config, *request, "usehttppath");
  const bool keep_path = !use_path.empty() && config_true(use_path.back());
  const auto helpers = helpers_for(config, *request);
  if (!keep_path && (request->protocol == "http" || request->protocol == "https")) request->path.clear();
  // The check comes once all fields are final, since the user name may have come from the caller
  // or the configuration rather than the URL.
  if (!safe_for_protocol(*request)) return std::nullopt;
  for (const auto& helper : helpers) {
    if (auto answer = ask_helper(helper, *request)) return answer;
  }
  return std::nullopt;
}

}  // namespace tolv::git
