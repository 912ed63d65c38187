// A test-only front end for the window: the real shell and desktop runtime, serving a page
// folder given on the command line and answering a few probe commands instead of the
// application's own. Built only with the tests; the application never loads pages from disk.
//
//   tolv_shell_probe <page folder>
//
// Probe commands: "echo" answers its arguments; "fail" answers the error "probe failure";
// "emit_from_worker" emits "probe-event" {"from":"worker"} from a thread of its own;
// "report" writes "REPORT <line>" to standard output; "answer_after" {"ms": n} answers
// {"waited": n} after holding its pool thread for n milliseconds. The application's own
// "initialize_project", "checkout_branch" and "commit" are there too, for the quitting during a
// write, and "pick_folder", for a native dialog over the window.
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "app_context/application_context.h"
#include "platform/app_handle.h"
#include "app_state/app_state.h"
#include "asset_table_builder.h"
#include "commands/dispatcher.h"
#include "logging/log.h"
#include "runtime/desktop/run_desktop.h"

namespace {

using namespace tolv;

Json payload_of(const Invocation& call) {
  const Json* payload = std::get_if<Json>(&call.payload);
  return payload ? *payload : Json::object();
}

std::vector<CommandDef> probe_commands() {
  static std::mutex output;
  std::vector<CommandDef> commands;
  commands.push_back({"echo", {}, [](CommandContext&, const Invocation& call) {
                        return Reply{true, payload_of(call).dump()};
                      }});
  commands.push_back({"fail", {}, [](CommandContext&, const Invocation&) { return Reply{false, "probe failure"}; }});
  commands.push_back({"emit_from_worker", {}, [](CommandContext& context, const Invocation&) {
                        std::thread worker([&context] { emit_event(context.app, "probe-event", Json{{"from", "worker"}}); });
                        worker.join();
                        return Reply{true, "null"};
                      }});
  commands.push_back({"answer_after", {}, [](CommandContext&, const Invocation& call) {
                        const int ms = payload_of(call).value("ms", 0);
                        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                        return Reply{true, Json{{"waited", ms}}.dump()};
                      }});
  commands.push_back({"report", {}, [](CommandContext&, const Invocation& call) {
                        std::lock_guard lock(output);
                        std::cout << "REPORT " << payload_of(call).value("line", std::string()) << std::endl;
                        return Reply{true, "null"};
                      }});
  for (const char* own : {"initialize_project", "checkout_branch", "commit", "pick_folder"})
    commands.push_back(*command_table().find(own));
  return commands;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tolv_shell_probe <page folder>\n";
    return 2;
  }
  log::install_stdout_from_env();
  tools::AssetTableStorage storage(tools::build_asset_table(argv[1]));
  CommandTable commands(probe_commands());
  auto outcome = run_desktop_with(build_app_state(), DesktopLaunch{
                                                         [&storage] {
                                                           return generated_context(EmbeddedAssetSet(storage.data()));
                                                         },
                                                         &commands,
                                                     });
  if (!outcome) {
    std::cerr << "Error: " << outcome.error() << "\n";
    return 1;
  }
  return outcome.value();
}
