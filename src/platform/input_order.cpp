#include "platform/input_order.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/gobject_ptr.h"

namespace tolv {
namespace {

struct EventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
using EventPtr = std::unique_ptr<GdkEvent, EventFree>;

// One key press as GDK gave it; WebKit gives a key the page did not take to the window again as
// the same event, which must not count twice.
struct KeyIdentity {
  guint32 time = 0;
  guint16 keycode = 0;
  guint state = 0;
  bool operator==(const KeyIdentity&) const = default;
};

class InputOrder {
 public:
  explicit InputOrder(WebKitWebView* view) { g_weak_ref_init(&view_, view); }
  ~InputOrder() {
    if (timer_) g_source_remove(timer_);
    g_weak_ref_clear(&view_);
  }
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

  // Whether the event is kept back (the view must not see it now).
  bool on_input(GdkEvent* event) {
    if (replaying_) {
      count_if_key_press(event);
      return false;
    }
    if (!held_.empty()) {
      held_.emplace_back(gdk_event_copy(event));
      return true;
    }
    if (is_button_press(event) && handled_ < sent_) {
      wait_for_ = sent_;
      held_.emplace_back(gdk_event_copy(event));
      last_progress_ = g_get_monotonic_time();
      if (!timer_) timer_ = g_timeout_add(50, &InputOrder::on_timer, this);
      return true;
    }
    count_if_key_press(event);
    return false;
  }

  // A new page counts its keys from nothing.
  void on_page_load() {
    handled_ = 0;
    sent_ = 0;
    wait_for_ = 0;
    if (!held_.empty()) release();
  }

  // The page has taken one more key.
  void on_key_taken() {
    ++handled_;
    last_progress_ = g_get_monotonic_time();
    if (!held_.empty() && handled_ >= wait_for_) release();
  }

 private:
  static bool is_button_press(const GdkEvent* event) {
    return event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS;
  }

  void count_if_key_press(const GdkEvent* event) {
    if (event->type != GDK_KEY_PRESS) return;
    KeyIdentity key{event->key.time, event->key.hardware_keycode, event->key.state};
    if (counted_any_ && key == last_key_) return;
    counted_any_ = true;
    last_key_ = key;
    ++sent_;
  }

  static gboolean on_timer(gpointer data) {
    auto* self = static_cast<InputOrder*>(data);
    if (self->held_.empty()) {
      self->timer_ = 0;
      return G_SOURCE_REMOVE;
    }
    const gint64 quiet_us = g_get_monotonic_time() - self->last_progress_;
    if (quiet_us >= std::chrono::duration_cast<std::chrono::microseconds>(kKeyWaitLimit).count()) {
      // A key the page never saw: count it as taken, so that clicks do not wait for it again.
      self->handled_ = self->sent_;
      self->release();
    }
    if (self->held_.empty()) {
      self->timer_ = 0;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  // Gives the view the held events in their order, up to a button press that must wait again.
  void release() {
    auto view = adopt_ref(static_cast<WebKitWebView*>(g_weak_ref_get(&view_)));
    if (!view) {
      held_.clear();
      return;
    }
    bool first = true;
    while (!held_.empty()) {
      GdkEvent* next = held_.front().get();
      if (!first && is_button_press(next) && handled_ < sent_) {
        wait_for_ = sent_;
        last_progress_ = g_get_monotonic_time();
        return;
      }
      first = false;
      EventPtr event = std::move(held_.front());
      held_.pop_front();
      replaying_ = true;
      gtk_widget_event(GTK_WIDGET(view.get()), event.get());
      replaying_ = false;
    }
  }

  GWeakRef view_;
  std::uint64_t sent_ = 0;      // key presses given to the view
  std::uint64_t handled_ = 0;   // keydowns the page reported
  std::uint64_t wait_for_ = 0;  // what the first held button press waits for
  KeyIdentity last_key_;
  bool counted_any_ = false;
  bool replaying_ = false;
  std::deque<EventPtr> held_;
  gint64 last_progress_ = 0;
  guint timer_ = 0;
};

using SharedOrder = std::shared_ptr<InputOrder>;

gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer data) {
  return (*static_cast<SharedOrder*>(data))->on_input(event) ? TRUE : FALSE;
}

void on_key_taken(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  (*static_cast<SharedOrder*>(data))->on_key_taken();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) (*static_cast<SharedOrder*>(data))->on_page_load();
}

void free_order(gpointer data, GClosure*) { delete static_cast<SharedOrder*>(data); }

}  // namespace

void keep_clicks_behind_keys(WebKitWebView* view, WebKitUserContentManager* content) {
  auto order = std::make_shared<InputOrder>(view);
  for (const char* signal : {"key-press-event", "key-release-event", "button-press-event", "button-release-event",
                             "motion-notify-event", "scroll-event"}) {
    g_signal_connect_data(view, signal, G_CALLBACK(on_view_event), new SharedOrder(order), free_order,
                          GConnectFlags{});
  }
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), new SharedOrder(order), free_order,
                        GConnectFlags{});
  const std::string detailed = std::string("script-message-received::") + kKeysHandlerName;
  g_signal_connect_data(content, detailed.c_str(), G_CALLBACK(on_key_taken), new SharedOrder(order), free_order,
                        GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler(content, kKeysHandlerName);
}

}  // namespace tolv
