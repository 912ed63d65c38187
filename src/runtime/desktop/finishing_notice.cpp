#include "runtime/desktop/finishing_notice.h"

#include <gtk/gtk.h>

namespace tolv {
namespace {

struct Wait {
  const std::function<bool()>* finished;
};

gboolean check_finished(gpointer data) {
  const auto* wait = static_cast<Wait*>(data);
  if (!(*wait->finished)()) return G_SOURCE_CONTINUE;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// Closing the notice does not end the wait: the writes must finish.
gboolean keep_open(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

}  // namespace

void show_finishing_notice_until(const std::function<bool()>& finished) {
  if (finished()) return;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "finishing");
  gtk_window_set_title(GTK_WINDOW(window), kFinishingNoticeTitle);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* label = gtk_label_new(kFinishingNoticeText);
  gtk_container_set_border_width(GTK_CONTAINER(window), 24);
  gtk_container_add(GTK_CONTAINER(window), label);
  g_signal_connect(window, "delete-event", G_CALLBACK(keep_open), nullptr);
  gtk_widget_show_all(window);

  Wait wait{&finished};
  g_timeout_add(50, check_finished, &wait);
  gtk_main();
  gtk_widget_destroy(window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace tolv
