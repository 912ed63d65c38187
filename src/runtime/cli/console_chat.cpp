/*
 * Prompts, reads a line, trims it and sends it to the AI back end, printing the reply or the
 * failure before the next prompt. A failed exchange leaves the loop running, while a broken stream
 * or invalid text ends it. The state is built before the loop and shut down after it, whichever
 * way the loop returned.
 */
#include "runtime/cli/console_chat.h"

#include <iostream>
#include <string>

#include "app_state/app_state.h"
#include "ai/http_ai_backend.h"
#include "json/encode.h"
#include "runtime/shutdown.h"

namespace tolv {
namespace {

std::string trim(const std::string& line) {
  const char* blanks = " \t\r\n\v\f";
  // For "\thi \r", first is 1 and last is 2, so 2 characters are kept: "hi".
  auto first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  auto last = line.find_last_not_of(blanks);
  return line.substr(first, last - first + 1);
}

void exchange(AppState& state, const std::string& message, std::ostream& out) {
  ensure_ai_bridge(*state.ai_bridge);
  auto slot = state.ai_bridge->lock();  // held until the reply has been printed
  // The slot can still be empty after the call above, so it is checked under the lock.
  if (!slot->has_value()) {
    out << "AI backend not available. Make sure the tolv-ai backend is running at the configured URL.\n";
  } else {
    HttpAiBackend bridge = start_ai_exchange(**slot);
    if (auto connected = connect_ai_backend(bridge); !connected) {
      out << "AI backend not available: " << connected.error() << "\n";
    } else if (auto reply = send_bridge_message(bridge, message); reply) {
      out << "\n" << reply.value() << "\n";
    } else {
      out << "Error: " << reply.error() << "\n";
    }
  }
  out << "\n";
}

}  // namespace

void run_chat_loop(AppState& state, std::istream& in, std::ostream& out, std::ostream& err) {
  for (;;) {
    out << "> ";
    // The prompt has no line break, so it is flushed to appear before the read blocks.
    if (!out.flush()) {
      err << "Failed to write to stdout\n";
      return;
    }
    std::string line;
    if (!std::getline(in, line)) {
      // A last line without a line break is still handled; the read after it ends the chat
      // quietly.
      if (!in.eof()) err << "Failed to read input: " << "read error\n";
      return;  // end of input ends the chat
    }
    if (!is_valid_utf8(line)) {
      err << "Failed to read input: stream did not contain valid UTF-8\n";
      return;
    }
    std::string message = trim(line);
    if (message.empty()) continue;
    // An exact match after trimming: "Exit" is sent as a message.
    if (message == "exit") return;
    exchange(state, message, out);
  }
}

int run_console_chat() {
  std::cout << "Tolv CLI - Coding Assistant\n" << "Type 'exit' to quit\n\n";
  AppState state = build_app_state();
  run_chat_loop(state, std::cin, std::cout, std::cerr);
  shutdown_on_exit(state);
  return 0;
}

}  // namespace tolv
