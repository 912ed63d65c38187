/*
 * Shows a GTK folder chooser and hands back the picked path, whichever thread asks. A thread that
 * owns the default main context runs the dialog directly; another thread queues a request as an
 * idle source and polls its future. The waiting caller and the queued source share the request, so
 * either may finish first without leaving the other a dangling pointer.
 */
#include "platform/folder_dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "platform/gobject_ptr.h"

namespace tolv::platform {
namespace {

std::optional<std::filesystem::path> run_folder_dialog_on_main_thread(const std::string& title) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  std::optional<std::filesystem::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // The name is null when the choice has no local path; the result then stays empty, as after a
    // cancel.
    GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (name) chosen = std::filesystem::path(name.get());
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

struct DialogRequest {
  std::string title;
  CancelToken loop_ended;
  std::promise<std::optional<std::filesystem::path>> answer;
};
using SharedRequest = std::shared_ptr<DialogRequest>;  // the caller may stop waiting before the loop runs it

gboolean run_request(gpointer data) {
  const auto& request = *static_cast<SharedRequest*>(data);
  request->answer.set_value(request->loop_ended.cancelled() ? std::nullopt : run_folder_dialog_on_main_thread(request->title));
  return G_SOURCE_REMOVE;
}

void free_request(gpointer data) { std::unique_ptr<SharedRequest> owned(static_cast<SharedRequest*>(data)); }

}  // namespace

std::optional<std::filesystem::path> run_folder_dialog(const std::string& title, const CancelToken& loop_ended) {
  GMainContext* main_context = g_main_context_default();
  // Queueing from this thread would deadlock: it would wait for a callback that only it can run.
  if (g_main_context_is_owner(main_context)) return run_folder_dialog_on_main_thread(title);
  auto request = std::make_shared<DialogRequest>(DialogRequest{title, loop_ended, {}});
  auto answer = request->answer.get_future();
  // Always queued to the main loop, whoever calls.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_request, std::make_unique<SharedRequest>(request).release(),
                  free_request);
  // Waits in 50 ms slices, since cancelling the token does not complete the future.
  while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (loop_ended.cancelled()) return std::nullopt;
  }
  return answer.get();
}

}  // namespace tolv::platform
