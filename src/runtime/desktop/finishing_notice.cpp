/*
 * Blocks its caller in a nested main loop while the window stays responsive. A timer polls the
 * Quitting object and ends that loop once no write is left; the button asks for a stop and ends it
 * too. Both callbacks point at one Notice on the caller's stack, so the timer and the window must
 * be gone before the function returns.
 */
#include "runtime/desktop/finishing_notice.h"

#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "runtime/quit_sequence.h"

namespace tolv {
namespace {

struct Notice {
  Quitting* quitting;
  GtkLabel* under_way;
  int ticks = 0;
  guint timer = 0;  // 0 once removed
};

std::string under_way_text(const Quitting& quitting) {
  std::string text = "Still under way:";
  for (const auto& line : quitting.under_way()) text += "\n  " + line;
  if (auto due = quitting.git_stop_due()) {
    // Rounded up, so 2.3 s left reads as 3 s and a running countdown does not show 0.
    const auto left = std::chrono::ceil<std::chrono::seconds>(*due - std::chrono::steady_clock::now());
    // The line break and indent in the search tie "git " to the start of an entry: "\n  git
    // rebase" matches, a "git " later in a line does not. Once the time is up the sentence is
    // dropped.
    if (text.find("\n  git ") != std::string::npos && left.count() > 0) {
      text += "\nThe git commands above are stopped in " + std::to_string(left.count()) + " s, as on Ctrl-C.";
    }
  }
  return text;
}

gboolean check_finished(gpointer data) {
  auto* notice = static_cast<Notice*>(data);
  // A zero wait only asks; a longer one would freeze the window.
  if (notice->quitting->writes_finished_within(std::chrono::milliseconds(0))) {
    // Returning G_SOURCE_REMOVE ends the source, so its id is cleared to keep the cleanup from
    // removing it a second time.
    notice->timer = 0;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  // The text is refreshed on ticks 0, 10, 20 and so on, about every half second at 50 ms a tick,
  // while the check above runs on each.
  if (notice->ticks++ % 10 == 0) gtk_label_set_text(notice->under_way, under_way_text(*notice->quitting).c_str());
  return G_SOURCE_CONTINUE;
}

void quit_now(GtkButton*, gpointer data) {
  static_cast<Notice*>(data)->quitting->stop_now();
  gtk_main_quit();
}

// Closing the notice does not end the wait: "Quit now" does.
gboolean keep_open(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

GtkWidget* wrapped_label(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  return label;
}

}  // namespace

void show_finishing_notice(Quitting& quitting) {
  // With nothing under way no window flashes up.
  if (quitting.writes_finished_within(std::chrono::milliseconds(0))) return;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "finishing");
  gtk_window_set_title(GTK_WINDOW(window), kFinishingNoticeTitle);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_set_border_width(GTK_CONTAINER(window), 24);
  GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_add(GTK_CONTAINER(window), rows);
  gtk_box_pack_start(GTK_BOX(rows), wrapped_label(kFinishingNoticeText), FALSE, FALSE, 0);
  GtkWidget* under_way = wrapped_label(under_way_text(quitting).c_str());
  gtk_widget_set_name(under_way, "under-way");
  gtk_box_pack_start(GTK_BOX(rows), under_way, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(rows), wrapped_label(kQuitNowLeaves), FALSE, FALSE, 0);
  GtkWidget* button = gtk_button_new_with_label(kQuitNowLabel);
  gtk_widget_set_name(button, "quit-now");
  gtk_widget_set_halign(button, GTK_ALIGN_END);
  gtk_box_pack_start(GTK_BOX(rows), button, FALSE, FALSE, 0);

  Notice notice{&quitting, GTK_LABEL(under_way)};
  // Without this handler GTK would destroy the window on closing, and the timer would write to a
  // label that is gone.
  g_signal_connect(window, "delete-event", G_CALLBACK(keep_open), nullptr);
  g_signal_connect(button, "clicked", G_CALLBACK(quit_now), &notice);
  gtk_widget_show_all(window);

  notice.timer = g_timeout_add(50, check_finished, &notice);
  gtk_main();
  if (notice.timer != 0) g_source_remove(notice.timer);  // "Quit now" ended the loop
  // Destroying only queues work, so the pending events are then handled to take the window off the
  // screen before the caller goes on.
  gtk_widget_destroy(window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace tolv
