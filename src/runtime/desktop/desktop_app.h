#pragma once
// The running desktop application: state, command pool and dispatcher, the window and the tray,
// and the event loop they share.
#include <memory>
#include <optional>

#include "app_context/application_context.h"
#include "app_state/app_state.h"
#include "commands/dispatcher.h"
#include "platform/gobject_ptr.h"
#include "platform/page_events.h"
#include "platform/tray_icon.h"
#include "concurrency/blocking_pool.h"
#include "util/result.h"

namespace tolv {

class DesktopApp {
 public:
  DesktopApp(AppState state, const CommandTable& commands);
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // Creates the window the context describes, then runs the setup hook; fails when no display can be used.
  Status<> build(ApplicationContext context);
  // Runs the event loop until the application exits, then lets the writes under way finish (a
  // notice shown meanwhile) and runs the exit event; returns the exit status, or ends the process
  // with it when commands are still running a moment later (a stuck read).
  int run();
  // Asks the event loop to end with this status; nothing once quitting finishes the writes.
  void exit(int status);
  // Closes the main window, as File › Quit does (the application then exits with status 0).
  void close_main_window();

  AppState& state() { return state_; }
  const ApplicationContext& context() const { return *context_; }
  void keep_tray(TrayIcon tray) { tray_ = std::move(tray); }

 private:
  void invoke(std::string name, Json args, Responder respond);

  PageEvents events_;  // outlives the state and the pool: watchers and running commands may still emit
  AppState state_;
  BlockingPool pool_;
  Dispatcher dispatcher_;
  std::optional<ApplicationContext> context_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::optional<TrayIcon> tray_;
  int exit_status_ = 0;
  bool finishing_ = false;  // the loop ended: the writes under way are being finished
};

}  // namespace tolv
