#include "runtime/host/command_host.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/app_handle.h"
#include "app_state/app_state.h"
#include "commands/dispatcher.h"
#include "account/account_config.h"
#include "account/service_routes.h"
#include "ai/http_ai_backend.h"
#include "hosting_auth/loopback_provider.h"
#include "updates/update_endpoints.h"
#include "json/encode.h"
#include "json/page_json.h"
#include "net/url.h"
#include "logging/log.h"
#include "concurrency/blocking_pool.h"
#include "runtime/host/termination_signal.h"
#include "runtime/quit_sequence.h"
#include "runtime/shutdown.h"

namespace tolv {
namespace {

// Writes whole lines to the output, one writer at a time.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  // One line in pieces, the last ending with the line break: an answer of tens of megabytes is
  // written as it is, not copied into a line first.
  void write(std::string_view head, std::string_view body = {}, std::string_view tail = {},
             const std::vector<std::string>& more_body = {}) {
    std::lock_guard lock(mutex_);
    auto put = [this](std::string_view piece) { out_.write(piece.data(), static_cast<std::streamsize>(piece.size())); };
    put(head);
    put(body);
    for (const auto& piece : more_body) put(piece);
    put(tail);
    out_.flush();
  }
  // Ends the process with no line left half written (see end_process_now).
  [[noreturn]] void end_process(int status) {
    std::lock_guard lock(mutex_);
    out_.flush();
    end_process_now(status);
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

class HostAppHandle : public AppHandle {
 public:
  explicit HostAppHandle(LineWriter& writer) : writer_(writer) {}
  void emit_raw(const std::string& event, const std::string& payload_json) override {
    writer_.write("{\"event\":" + Json(event).dump() + ",\"payload\":" + payload_json + "}\n");
  }
  // No window here: the folder dialog answers with the folder named by TOLV_HOST_PICK_FOLDER,
  // or is cancelled when that is unset or empty.
  std::optional<std::filesystem::path> pick_folder(const std::string&) override {
    const char* chosen = std::getenv("TOLV_HOST_PICK_FOLDER");
    if (chosen == nullptr || *chosen == '\0') return std::nullopt;
    return std::filesystem::path(chosen);
  }
  // The save dialog likewise answers with TOLV_HOST_SAVE_FILE.
  std::optional<std::filesystem::path> save_file(const std::string&) override {
    const char* chosen = std::getenv("TOLV_HOST_SAVE_FILE");
    if (chosen == nullptr || *chosen == '\0') return std::nullopt;
    return std::filesystem::path(chosen);
  }

 private:
  LineWriter& writer_;
};

void write_answer(LineWriter& writer, const Json& id, const Reply& reply) {
  const std::string head = "{\"id\":" + id.dump() + (reply.ok ? ",\"ok\":" : ",\"error\":");
  if (reply.ok) {
    writer.write(head, reply.text, "}\n", reply.more);
    return;
  }
  writer.write(head, Json(reply.text).dump(-1, ' ', false, Json::error_handler_t::replace), "}\n");
}

void handle_line(const std::string& line, Dispatcher& dispatcher, LineWriter& writer) {
  auto parsed = parse_page_json(line);
  if (!parsed || !parsed->is_object()) {
    write_answer(writer, nullptr, {false, "Malformed request: expected one JSON object per line"});
    return;
  }
  Json& request = parsed.value();
  Json id = request.contains("id") ? request["id"] : Json(nullptr);
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    write_answer(writer, id, {false, "Malformed request: \"cmd\" must be a string"});
    return;
  }
  Invocation invocation;
  invocation.name = cmd->get<std::string>();
  invocation.payload = request.contains("args") ? request["args"] : Json::object();
  invocation.respond = [&writer, id](Reply reply) { write_answer(writer, id, reply); };
  std::string name = invocation.name;
  if (!dispatcher.dispatch_command(std::move(invocation))) {
    write_answer(writer, id, {false, command_not_found(name)});
  }
}

// The maker's services may be served from loopback for tests: TOLV_HOST_ACCOUNT_SERVICE takes the
// configured account issuer, TOLV_HOST_MANAGED_GATEWAY the managed gateway. Only loopback targets
// are accepted; the product's HTTPS rules for the configured origins still apply.
void route_maker_services() {
  const char* account_service = std::getenv("TOLV_HOST_ACCOUNT_SERVICE");
  if (account_service != nullptr && *account_service != '\0') {
    if (auto config = customer_auth::account_config()) {
      (void)customer_auth::route_service_origin(config->issuer, account_service);
    }
  }
  const char* gateway = std::getenv("TOLV_HOST_MANAGED_GATEWAY");
  if (gateway != nullptr && *gateway != '\0') {
    (void)customer_auth::route_service_origin(customer_auth::kManagedGatewayOrigin, gateway);
  }
}

// The hosting services' API origins may be served from loopback for tests: TOLV_HOST_GITHUB_API,
// TOLV_HOST_GITLAB_API and TOLV_HOST_BITBUCKET_API. Only loopback origins are taken, so the
// signed-in token never goes anywhere else.
void route_hosting_services(AppState& state) {
  auto take = [](const char* name, std::string& origin) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return;
    auto parsed = net::parse_url(value);
    if (!parsed || !net::is_loopback_host(parsed->host)) return;
    origin = net::without_trailing_slashes(value);
  };
  hosting::HostingSettings settings;
  take("TOLV_HOST_GITHUB_API", settings.origins.github);
  take("TOLV_HOST_GITLAB_API", settings.origins.gitlab);
  take("TOLV_HOST_BITBUCKET_API", settings.origins.bitbucket);
  *state.repo_manager->write() = RepoManager(std::move(settings));
}

// The update site and distributor may be served from loopback as well: TOLV_HOST_UPDATE_SITE takes
// the public site (its catalog then checked with TOLV_HOST_UPDATE_PUBLIC_KEY, hex, when given),
// TOLV_HOST_UPDATE_DISTRIBUTOR the configured distributor's origin.
void route_update_services() {
  const char* site = std::getenv("TOLV_HOST_UPDATE_SITE");
  if (site != nullptr && *site != '\0') {
    const char* key = std::getenv("TOLV_HOST_UPDATE_PUBLIC_KEY");
    (void)updates::use_public_site_stand_in(site, key == nullptr ? "" : key);
  }
  const char* distributor = std::getenv("TOLV_HOST_UPDATE_DISTRIBUTOR");
  if (distributor != nullptr && *distributor != '\0') (void)updates::use_distributor_stand_in(distributor);
}

// TOLV_HOST_AI_TIME_LIMIT: a shorter limit, in whole seconds, for each exchange with the AI back
// end, so that the limit can be checked without waiting two minutes. Longer ones are ignored.
void shorten_ai_limit_from_env() {
  const char* text = std::getenv("TOLV_HOST_AI_TIME_LIMIT");
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (*end == '\0' && seconds > 0) shorten_ai_limit(std::chrono::seconds(seconds));
}

// The hosting sign-in's token and user requests may be served from loopback as well:
// TOLV_HOST_OAUTH_PROVIDER names the stand-in provider's origin. Other values are ignored.
AuthManagerOptions hosting_sign_in_options() {
  const char* origin = std::getenv("TOLV_HOST_OAUTH_PROVIDER");
  if (origin == nullptr || *origin == '\0') return {};
  return loopback_provider_options(origin).value_or(AuthManagerOptions{});
}

}  // namespace

int run_command_host(std::istream& in, std::ostream& out) {
  log::install_stderr_from_env();
  route_maker_services();
  route_update_services();
  shorten_ai_limit_from_env();
  LineWriter writer(out);
  HostAppHandle app(writer);
  AppState state = build_app_state(hosting_sign_in_options());
  route_hosting_services(state);
  {
    BlockingPool pool;
    Dispatcher dispatcher(state, app, pool);
    // A quit signal quits as the input's end does; whichever comes first quits, and each later
    // one (a second signal) quits at once, leaving a write that does not end where it is.
    auto asks = std::make_shared<QuitAsks>();
    const QuitSteps steps{[asks](Quitting& quitting) { wait_for_writes_unless_asked_again(quitting, *asks); }, {}};
    on_termination_signal([asks, &steps, &state, &pool, &writer] {
      if (!asks->ask()) return;
      std::thread([&steps, &state, &pool, &writer] {
        (void)run_quit_sequence(state, pool, steps);
        writer.end_process(0);
      }).detach();
    });
    std::string line;
    while (std::getline(in, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      handle_line(line, dispatcher, writer);
    }
    if (!asks->ask_if_first()) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // the signal's quitting ends the process
    }
    if (!run_quit_sequence(state, pool, steps)) writer.end_process(0);
  }
  return 0;
}

}  // namespace tolv
