#pragma once
// The ways a command host is asked to quit, as tests name and send them: its input ended,
// SIGTERM, Ctrl-C in its terminal (SIGINT) and that terminal closed (SIGHUP).
#include <signal.h>

#include "support/command_host_client.h"

namespace tolv::testing {

enum class Quit { InputEnds, Terminated, Interrupted, HungUp };

inline const char* quit_name(Quit quit) {
  switch (quit) {
    case Quit::InputEnds: return "end of input";
    case Quit::Terminated: return "SIGTERM";
    case Quit::Interrupted: return "SIGINT";
    case Quit::HungUp: return "SIGHUP";
  }
  return "";
}

inline void ask_to_quit(CommandHostClient& client, Quit quit) {
  switch (quit) {
    case Quit::InputEnds: client.close_input(); break;
    case Quit::Terminated: ::kill(client.pid(), SIGTERM); break;
    case Quit::Interrupted: ::kill(client.pid(), SIGINT); break;
    case Quit::HungUp: ::kill(client.pid(), SIGHUP); break;
  }
}

}  // namespace tolv::testing
