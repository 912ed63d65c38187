/*
 * Shows a modal save chooser on the thread that owns the default main context. A call from another
 * thread posts the dialog to that loop and polls a future, so it can leave once the loop has
 * ended.
 */
#include "platform/save_dialog.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>

#include "platform/gobject_ptr.h"
#include "platform/main_loop.h"

namespace tolv::platform {
namespace {

std::optional<std::filesystem::path> run_save_dialog_on_main_thread(const std::string& title) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  std::optional<std::filesystem::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (name) chosen = std::filesystem::path(name.get());
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

}  // namespace

std::optional<std::filesystem::path> run_save_dialog(const std::string& title, const CancelToken& loop_ended) {
  // Posting from the owning thread and then waiting would block the very loop that has to run the
  // task.
  if (g_main_context_is_owner(g_main_context_default())) return run_save_dialog_on_main_thread(title);
  // Shared with the posted task, which may still set the value after the waiting caller has given
  // up and returned.
  auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto chosen = answer->get_future();
  post_to_main_loop([answer, title, loop_ended] {
    answer->set_value(loop_ended.cancelled() ? std::nullopt : run_save_dialog_on_main_thread(title));
  });
  while (chosen.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (loop_ended.cancelled()) return std::nullopt;
  }
  return chosen.get();
}

}  // namespace tolv::platform
