#include "runtime/desktop/desktop_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "logging/log.h"
#include "logging/log_targets.h"
#include "platform/main_window.h"
#include "platform/web_context.h"
#include "platform/window_icon.h"
#include "runtime/desktop/finishing_notice.h"
#include "runtime/desktop/run_event.h"
#include "runtime/desktop/setup_tray.h"
#include "runtime/quit_sequence.h"
#include "runtime/quit_signals.h"
#include "runtime/shutdown.h"

namespace tolv {
namespace {

// A quit signal (a logout, Ctrl-C or the closing of the terminal that started the window) quits
// as File › Quit does: the main window is closed.
gboolean on_terminate(gpointer data) {
  static_cast<DesktopApp*>(data)->close_main_window();
  return G_SOURCE_CONTINUE;
}

}  // namespace

DesktopApp::DesktopApp(AppState state, const CommandTable& commands)
    : state_(std::move(state)), dispatcher_(state_, events_, pool_, commands) {}

void DesktopApp::invoke(std::string name, Json args, Responder respond) {
  Invocation invocation{name, std::move(args), respond};
  if (!dispatcher_.dispatch_command(std::move(invocation))) respond({false, command_not_found(name)});
}

Status<> DesktopApp::build(ApplicationContext context) {
  // The program name becomes the window's class (X11) and application id (Wayland): named after the
  // desktop entry, desktops match the window to the installed entry and its icon.
  g_set_prgname(context.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open the display");
  context_ = std::move(context);
  // Handled from the main loop, which runs once the window below exists.
  for (const int signal : kQuitSignals) {
    if (!started_ignoring(signal)) g_unix_signal_add(signal, on_terminate, this);
  }
  g_set_application_name(context_->product_name.c_str());
  if (auto icon = set_default_window_icon(); !icon) log::warn(kDesktopLogTarget, "{}", icon.error());

  const ApplicationContext& app = *context_;
  web_context_ = make_web_context(web_data_folder(app.identifier), [&app](std::string_view path) {
    return answer_asset_request(app.assets, app.content_security_policy, path);
  });
  PageRequests requests{
      [this](std::string name, Json args, Responder respond) { invoke(std::move(name), std::move(args), std::move(respond)); },
      [this] { close_main_window(); },
  };
  create_main_window(MainWindowSetup{app.window, web_context_.get(), app_url(app.start_page), std::move(requests),
                                     &events_, [this] { exit(0); }});
  setup_tray(*this);
  return ok_unit;
}

void DesktopApp::close_main_window() {
  if (finishing_) return;
  if (GtkWindow* window = find_window(context_->window.label)) {
    gtk_window_close(window);
  } else {
    exit(0);
  }
}

int DesktopApp::run() {
  on_run_event(state_, RunEvent::Ready);
  gtk_main();
  // The writes under way finish before anything else ends; the page is gone, so a notice says so.
  finishing_ = true;
  const bool ended = run_quit_sequence(state_, pool_, {[](Quitting& quitting) { show_finishing_notice(quitting); },
                                                       [this] {
                                                         events_.main_loop_ended();  // no command may wait for the loop from here on
                                                         on_run_event(state_, RunEvent::Exit);
                                                       }});
  if (!ended) end_process_now(exit_status_);
  return exit_status_;
}

void DesktopApp::exit(int status) {
  if (finishing_) return;
  exit_status_ = status;
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace tolv
