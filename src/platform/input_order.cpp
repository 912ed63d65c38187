#include "platform/input_order.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

#include "logging/log.h"
#include "logging/log_targets.h"
#include "platform/gobject_ptr.h"

namespace tolv {
namespace {

struct EventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
using EventPtr = std::unique_ptr<GdkEvent, EventFree>;

// A key press given to the view. WebKit gives a key the page did not take back to the window as
// the same event, which must then pass on untouched: the view waits for it to forward it.
struct KeyIdentity {
  guint32 time = 0;
  guint keyval = 0;
  guint state = 0;
  guint16 keycode = 0;
  bool marker = false;
  bool operator==(const KeyIdentity&) const = default;
};

KeyIdentity identity_of(const GdkEvent* event) {
  return {event->key.time, event->key.keyval, event->key.state, event->key.hardware_keycode};
}

bool is_marker(const GdkEvent* event) {
  return event->type == GDK_KEY_PRESS && event->key.send_event && event->key.keyval == kMarkerKeyval &&
         event->key.hardware_keycode == 0;
}

bool is_button_press(const GdkEvent* event) {
  return event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS;
}

bool is_key(const GdkEvent* event) { return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE; }

// WebKit draws a script dialog (alert, confirm, prompt) as a widget of the view's own over the
// page; while it is shown, the web process waits on it and is given no input.
bool shows_dialog(WebKitWebView* view) {
  bool shown = false;
  gtk_container_forall(
      GTK_CONTAINER(view),
      [](GtkWidget* child, gpointer data) {
        if (gtk_widget_get_visible(child)) *static_cast<bool*>(data) = true;
      },
      &shown);
  return shown;
}

// A ping's body: answered once the page has gone through two rendering updates after it started.
// It runs in a world of its own, so nothing the page defines can change it.
constexpr const char* kPingScript =
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(0))));";
constexpr const char* kPingWorld = "tolv-input-order";

// Keys still in the view's queue are few; more than this means the page has long taken them.
constexpr std::size_t kKeysInFlightLimit = 1024;

class InputOrder : public std::enable_shared_from_this<InputOrder> {
 public:
  explicit InputOrder(WebKitWebView* view) { g_weak_ref_init(&view_, view); }
  ~InputOrder() {
    if (idle_) g_source_remove(idle_);
    if (chase_) g_source_remove(chase_);
    g_weak_ref_clear(&view_);
  }
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

  // Whether the event is kept back (the view must not see it now).
  bool on_input(GdkEvent* event) {
    if (passing_) {
      note_given(event);
      return false;
    }
    if (held_.empty() && dialog_shown()) return false;
    if (event->type == GDK_KEY_PRESS && came_back(event)) return false;
    if (!held_.empty()) {
      held_.emplace_back(gdk_event_copy(event));
      return true;
    }
    if (is_button_press(event) && keys_unconfirmed_) {
      held_.emplace_back(gdk_event_copy(event));
      send_marker(event->button.time);
      return true;
    }
    if (is_key(event) && click_untaken()) {
      held_.emplace_back(gdk_event_copy(event));
      return true;
    }
    note_given(event);
    return false;
  }

  // The pointer crossed the view's edge: WebKit queues a mouse move of its own for it.
  void on_crossing() { note_pointer_move(); }

  // The view started to show another document. A ping waiting on the rendering updates of the one
  // before may never be answered: its answer no longer counts, and the pings go on in the new one.
  void on_document_committed() {
    pings_counted_from_ = pings_sent_ + 1;
    pings_answered_ = pings_sent_;
    chase_pointer_soon();
  }

  // The web process is gone, and the events queued for it with it. Held events were meant for the
  // page it showed, behind input it never took: they are dropped, not given to the next page.
  void on_web_process_gone() {
    in_flight_.clear();
    keys_unconfirmed_ = false;
    markers_returned_ = markers_sent_;
    wait_for_ = 0;
    pointer_taken_ = pointer_given_;
    if (!held_.empty()) {
      log::warn(kPlatformLogTarget, "The web process ended: {} input events held for it were dropped", held_.size());
      held_.clear();
    }
  }

 private:
  bool dialog_shown() {
    auto view = adopt_ref(static_cast<WebKitWebView*>(g_weak_ref_get(&view_)));
    return view && shows_dialog(view.get());
  }

  void note_given(const GdkEvent* event) {
    if (event->type == GDK_BUTTON_PRESS && multi_press_next()) return;
    if (is_button_press(event) || event->type == GDK_BUTTON_RELEASE) {
      note_button();
      return;
    }
    if (event->type == GDK_MOTION_NOTIFY) {
      note_pointer_move();
      return;
    }
    if (event->type != GDK_KEY_PRESS || is_marker(event)) return;
    in_flight_.push_back(identity_of(event));
    if (in_flight_.size() > kKeysInFlightLimit) in_flight_.pop_front();
    keys_unconfirmed_ = true;
  }

  // GDK follows the second press of a double click with a double-click event, and WebKit drops
  // the plain press when it sees that event next in GDK's queue: the page gets one press of it.
  static bool is_multi_press(const GdkEvent* event) {
    return event && (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS);
  }

  bool multi_press_next() const {
    if (passing_) return !held_.empty() && is_multi_press(held_.front().get());
    GdkEvent* next = gdk_event_peek();
    const bool multi = is_multi_press(next);
    if (next) gdk_event_free(next);
    return multi;
  }

  // WebKit queues the view's mouse events and sends the next only once the web process has
  // acknowledged the one before, keys on a queue of their own: a key given after a click may reach
  // the page before it. So mouse events given are counted in the order of WebKit's queue, and keys
  // after a button event wait until the web process has taken it (see ping()). While every mouse
  // event given is taken, moves are not counted: WebKit keeps at most two of them (one sent, the
  // latest waiting), which a button event then counts as ahead of it.
  bool pointer_settled() const { return pointer_taken_ >= pointer_given_; }
  bool click_untaken() const { return pointer_taken_ < last_button_; }

  void note_pointer_move() {
    if (pointer_settled()) {
      moves_while_settled_ = std::min<std::uint64_t>(moves_while_settled_ + 1, 2);
      return;
    }
    // A move given while the last one counted still waits behind the event WebKit sent takes its
    // place in WebKit's queue, as WebKit keeps only the latest.
    if (last_given_move_ && pointer_given_ >= pointer_taken_ + 2) return;
    ++pointer_given_;
    last_given_move_ = true;
  }

  void note_button() {
    if (pointer_settled()) {
      pointer_given_ += moves_while_settled_;
      moves_while_settled_ = 0;
    }
    last_button_ = ++pointer_given_;
    last_given_move_ = false;
    chase_pointer_soon();
  }

  // Pings once the view has queued the event being given, one ping at a time.
  void chase_pointer_soon() {
    if (!chase_) chase_ = g_idle_add_full(G_PRIORITY_DEFAULT, &InputOrder::on_chase, this, nullptr);
  }

  static gboolean on_chase(gpointer data) {
    auto* self = static_cast<InputOrder*>(data);
    self->chase_ = 0;
    self->chase_pointer();
    return G_SOURCE_REMOVE;
  }

  // While a mouse event given is not known taken, pings unless a ping is still out.
  void chase_pointer() {
    if (pings_answered_ == pings_sent_ && !pointer_settled()) ping();
  }

  // Whether the key press is one the view had already and gives back; every key before it is
  // done with as well.
  bool came_back(const GdkEvent* event) {
    if (is_marker(event)) {
      if (markers_returned_ < markers_sent_) {
        ++markers_returned_;
        drop_through_marker();
        if (!held_.empty() && !awaiting_marker()) release_soon();
      }
      return true;
    }
    const KeyIdentity key = identity_of(event);
    for (auto it = in_flight_.begin(); it != in_flight_.end(); ++it) {
      if (*it == key) {
        in_flight_.erase(in_flight_.begin(), it + 1);
        return true;
      }
    }
    return false;
  }

  void drop_through_marker() {
    while (!in_flight_.empty()) {
      const bool marker = in_flight_.front().marker;
      in_flight_.pop_front();
      if (marker) return;
    }
  }

  bool awaiting_marker() const { return markers_returned_ < wait_for_; }

  // Puts a marker in the view's key queue behind the keys given to it so far.
  void send_marker(guint32 time) {
    keys_unconfirmed_ = false;
    wait_for_ = ++markers_sent_;
    in_flight_.push_back({time, kMarkerKeyval, 0, 0, true});
    auto view = adopt_ref(static_cast<WebKitWebView*>(g_weak_ref_get(&view_)));
    GdkWindow* window = view ? gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view.get()))) : nullptr;
    if (!window) {
      markers_returned_ = markers_sent_;
      release_soon();
      return;
    }
    EventPtr marker(gdk_event_new(GDK_KEY_PRESS));
    marker->key.window = GDK_WINDOW(g_object_ref(window));
    marker->key.send_event = TRUE;
    marker->key.time = time;
    marker->key.keyval = kMarkerKeyval;
    marker->key.string = g_strdup("");
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
    if (keyboard) gdk_event_set_device(marker.get(), keyboard);
    passing_ = true;
    gtk_widget_event(GTK_WIDGET(view.get()), marker.get());
    passing_ = false;
  }

  // Runs a script through the page that answers once the page has gone through two rendering
  // updates. Its answer comes once the web process has dealt with what was sent to it before, the
  // mouse event WebKit had sent then among it; that event is the one after the last known taken, as
  // WebKit sends it once the one before is acknowledged. The web process acknowledges a mouse move
  // only with its next rendering update, while it answers scripts at once: answered after two
  // updates, the ping shows that event acknowledged as well (the update that takes it along, and
  // the one the drawing of it holds back), so WebKit has sent the one after it.
  void ping() {
    auto view = adopt_ref(static_cast<WebKitWebView*>(g_weak_ref_get(&view_)));
    if (!view) return;
    const std::uint64_t covers = pointer_settled() ? pointer_taken_ : pointer_taken_ + 1;
    auto sent = std::make_unique<PingSent>(PingSent{weak_from_this(), ++pings_sent_, covers});
    webkit_web_view_call_async_javascript_function(view.get(), kPingScript, -1, nullptr, kPingWorld, nullptr, nullptr,
                                                   &InputOrder::on_ping_answer, sent.release());
  }

  struct PingSent {
    std::weak_ptr<InputOrder> order;
    std::uint64_t number;
    std::uint64_t covers;  // the mouse events taken once it is answered
  };

  static void on_ping_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PingSent> sent(static_cast<PingSent*>(data));
    GError* error = nullptr;
    // A ping that fails (the document it ran in gone) was still dealt with after what came before it.
    GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
    if (error) g_error_free(error);
    auto self = sent->order.lock();
    if (!self || sent->number < self->pings_counted_from_) return;
    self->pings_answered_ = std::max(self->pings_answered_, sent->number);
    self->pointer_taken_ = std::max(self->pointer_taken_, sent->covers);
    // One mouse event further with each answer, until all given are taken.
    self->chase_pointer();
    if (!self->held_.empty() && !self->click_untaken()) self->release();
  }

  // The view is still handling the event that came back; the held events follow once it is done.
  void release_soon() {
    if (!idle_) idle_ = g_idle_add_full(G_PRIORITY_DEFAULT, &InputOrder::on_idle, this, nullptr);
  }

  static gboolean on_idle(gpointer data) {
    auto* self = static_cast<InputOrder*>(data);
    self->idle_ = 0;
    self->release();
    return G_SOURCE_REMOVE;
  }

  // Gives the view the held events in their order, up to a button press that must wait for the
  // keys before it, or a key that must wait for the click before it.
  void release() {
    if (awaiting_marker()) return;
    auto view = adopt_ref(static_cast<WebKitWebView*>(g_weak_ref_get(&view_)));
    if (!view) {
      held_.clear();
      return;
    }
    while (!held_.empty()) {
      GdkEvent* next = held_.front().get();
      if (is_button_press(next) && keys_unconfirmed_) {
        send_marker(next->button.time);
        return;
      }
      if (is_key(next) && click_untaken()) return;
      EventPtr event = std::move(held_.front());
      held_.pop_front();
      // As WebKit would with the double-click event next in GDK's queue; held, it is not there.
      if (event->type == GDK_BUTTON_PRESS && !held_.empty() && is_multi_press(held_.front().get())) continue;
      passing_ = true;
      gtk_widget_event(GTK_WIDGET(view.get()), event.get());
      passing_ = false;
    }
  }

  GWeakRef view_;
  std::deque<KeyIdentity> in_flight_;  // key presses and markers given to the view, oldest first
  bool keys_unconfirmed_ = false;      // a key was given to the view after the last marker
  std::uint64_t markers_sent_ = 0;
  std::uint64_t markers_returned_ = 0;
  std::uint64_t wait_for_ = 0;  // the marker the first held button press waits for
  bool passing_ = false;        // the window itself is giving the view an event
  std::deque<EventPtr> held_;
  // Mouse events in the order of WebKit's queue, counted from 1: those given to the view, the
  // last of them a button event, and those the web process has surely taken.
  std::uint64_t pointer_given_ = 0;
  std::uint64_t last_button_ = 0;
  std::uint64_t pointer_taken_ = 0;
  std::uint64_t moves_while_settled_ = 0;
  bool last_given_move_ = false;  // the last mouse event counted is a move
  std::uint64_t pings_sent_ = 0;
  std::uint64_t pings_answered_ = 0;  // the latest ping answered
  std::uint64_t pings_counted_from_ = 0;  // the answers of pings sent before it do not count
  guint idle_ = 0;
  guint chase_ = 0;
};

using SharedOrder = std::shared_ptr<InputOrder>;

gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer data) {
  return (*static_cast<SharedOrder*>(data))->on_input(event) ? TRUE : FALSE;
}

gboolean on_view_crossing(GtkWidget*, GdkEvent*, gpointer data) {
  (*static_cast<SharedOrder*>(data))->on_crossing();
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  (*static_cast<SharedOrder*>(data))->on_web_process_gone();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) (*static_cast<SharedOrder*>(data))->on_document_committed();
}

void free_order(gpointer data, GClosure*) { delete static_cast<SharedOrder*>(data); }

}  // namespace

void keep_clicks_behind_keys(WebKitWebView* view) {
  auto order = std::make_shared<InputOrder>(view);
  for (const char* signal : {"key-press-event", "key-release-event", "button-press-event", "button-release-event",
                             "motion-notify-event", "scroll-event"}) {
    g_signal_connect_data(view, signal, G_CALLBACK(on_view_event), new SharedOrder(order), free_order,
                          GConnectFlags{});
  }
  for (const char* signal : {"enter-notify-event", "leave-notify-event"}) {
    g_signal_connect_data(view, signal, G_CALLBACK(on_view_crossing), new SharedOrder(order), free_order,
                          GConnectFlags{});
  }
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), new SharedOrder(order), free_order,
                        GConnectFlags{});
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                        new SharedOrder(order), free_order, GConnectFlags{});
}

}  // namespace tolv
