#include "platform/folder_dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace tolv::platform {
namespace {

struct GFreeText {
  void operator()(char* text) const { g_free(text); }
};

std::optional<std::filesystem::path> run_on_main_thread(const std::string& title) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  std::optional<std::filesystem::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    std::unique_ptr<char, GFreeText> name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (name) chosen = std::filesystem::path(name.get());
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

struct DialogRequest {
  std::string title;
  std::promise<std::optional<std::filesystem::path>> answer;
};

gboolean run_request(gpointer data) {
  auto* request = static_cast<DialogRequest*>(data);
  request->answer.set_value(run_on_main_thread(request->title));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::filesystem::path> run_folder_dialog(const std::string& title) {
  GMainContext* main_context = g_main_context_default();
  if (g_main_context_is_owner(main_context)) return run_on_main_thread(title);
  DialogRequest request{title, {}};
  auto answer = request.answer.get_future();
  g_idle_add(run_request, &request);  // always queued to the main loop, whoever calls
  return answer.get();
}

}  // namespace tolv::platform
