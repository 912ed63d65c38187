// The GTK folder chooser, answered from the main loop the way a user would.
#include "platform/folder_dialog.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "support/temp_dir.h"

namespace tolv {
namespace {

using namespace std::chrono_literals;

struct DialogResponder {
  std::function<void(GtkDialog*)> respond;
  bool answered = false;
};

// Looks for the open dialog; runs inside the dialog's own loop, like a user's click.
gboolean respond_when_open(gpointer data) {
  auto* responder = static_cast<DialogResponder*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr && !responder->answered; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
        g_strcmp0(gtk_window_get_title(window), "Select a folder") == 0) {
      EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(window)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
      responder->answered = true;
      responder->respond(GTK_DIALOG(window));
    }
  }
  g_list_free(windows);
  return responder->answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// True while a folder chooser shows. (Other windows GTK made for an earlier dialog may linger.)
bool folder_dialog_shows() {
  GList* windows = gtk_window_list_toplevels();
  bool shows = false;
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    shows = shows || (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget));
  }
  g_list_free(windows);
  return shows;
}

// Runs the dialog from a command thread while this (the main) thread runs the main loop.
std::optional<std::filesystem::path> answer_dialog(std::function<void(GtkDialog*)> respond) {
  DialogResponder responder{std::move(respond)};
  guint source = g_timeout_add(20, respond_when_open, &responder);
  auto chosen = std::async(std::launch::async, [] { return platform::run_folder_dialog("Select a folder"); });
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (chosen.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  if (!responder.answered) g_source_remove(source);
  EXPECT_TRUE(responder.answered);
  return chosen.get();
}

TEST(FolderDialog, AnswersTheChosenFolderOrNothingWhenCancelled) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  EXPECT_FALSE(answer_dialog([](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); }));

  testing::TempDir temp;
  struct Pending {
    GtkDialog* dialog;
    std::string wanted;
  };
  Pending pending{nullptr, temp.path().string()};
  auto chosen = answer_dialog([&](GtkDialog* dialog) {
    pending.dialog = dialog;
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), temp.path().c_str());
    // The chooser loads the folder asynchronously; click "Select" once it shows as selected.
    g_timeout_add(20, [](gpointer data) -> gboolean {
      auto* waiting = static_cast<Pending*>(data);
      std::unique_ptr<gchar, decltype(&g_free)> shown(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(waiting->dialog)),
                                                      g_free);
      if (!shown || waiting->wanted != shown.get()) return G_SOURCE_CONTINUE;
      gtk_dialog_response(waiting->dialog, GTK_RESPONSE_ACCEPT);
      return G_SOURCE_REMOVE;
    }, &pending);
  });
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, temp.path());
}

TEST(FolderDialog, AWaitingRequestEndsWhenTheMainLoopHasEnded) {
  // Nothing iterates the main loop here, as after the window's loop has returned.
  CancelToken loop_ended;
  auto chosen = std::async(std::launch::async, [&] { return platform::run_folder_dialog("Select a folder", loop_ended); });
  EXPECT_EQ(chosen.wait_for(200ms), std::future_status::timeout);
  loop_ended.cancel();
  ASSERT_EQ(chosen.wait_for(120s), std::future_status::ready);
  EXPECT_FALSE(chosen.get());
  // Should the loop turn after all, the queued request shows no dialog.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(folder_dialog_shows());
}

}  // namespace
}  // namespace tolv
