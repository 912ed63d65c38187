/*
 * Carries events from any thread to the page and runs the file dialogs with a token that is
 * cancelled when the main loop ends. An event becomes a script on the caller's thread and is
 * posted; the delivery looks the view up only then, and drops the event if the view is gone.
 */
#include "platform/page_events.h"

#include "platform/folder_dialog.h"
#include "platform/save_dialog.h"

#include <memory>

#include "json/json.h"
#include "platform/gobject_ptr.h"
#include "platform/main_loop.h"

namespace tolv {

// Not copyable, since GLib tracks a weak reference by its address.
class PageEvents::ViewRef {
 public:
  ViewRef() { g_weak_ref_init(&ref_, nullptr); }
  ~ViewRef() { g_weak_ref_clear(&ref_); }
  ViewRef(const ViewRef&) = delete;
  ViewRef& operator=(const ViewRef&) = delete;
  void set(WebKitWebView* view) { g_weak_ref_set(&ref_, view); }
  // Yields a strong reference or null, so the view cannot go away during the delivery.
  GObjectPtr<WebKitWebView> get() { return adopt_ref(static_cast<WebKitWebView*>(g_weak_ref_get(&ref_))); }

 private:
  GWeakRef ref_;
};

PageEvents::PageEvents() : view_(std::make_shared<ViewRef>()) {}

void PageEvents::attach(WebKitWebView* view) { view_->set(view); }

std::string event_delivery_script(const std::string& event, const std::string& payload_json) {
  // The payload is pasted in as it stands and must be valid JSON; a page without __tolvDeliver
  // ignores the event.
  return "window.__tolvDeliver && window.__tolvDeliver(" +
         Json(event).dump(-1, ' ', false, Json::error_handler_t::replace) + ", " + payload_json + ");";
}

void PageEvents::emit_raw(const std::string& event, const std::string& payload_json) {
  post_to_main_loop([target = view_, script = event_delivery_script(event, payload_json)] {
    auto view = target->get();
    if (!view) return;
    webkit_web_view_evaluate_javascript(view.get(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

std::optional<std::filesystem::path> PageEvents::pick_folder(const std::string& title) {
  return platform::run_folder_dialog(title, loop_ended_);
}

std::optional<std::filesystem::path> PageEvents::save_file(const std::string& title) {
  return platform::run_save_dialog(title, loop_ended_);
}

}  // namespace tolv
