#pragma once
// Back-end events to the page of a web view: any thread may emit, the main loop delivers.
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/app_handle.h"
#include "concurrency/cancel.h"

namespace tolv {

class PageEvents : public AppHandle {
 public:
  PageEvents();

  // The view whose page receives the events; it may go away at any time.
  void attach(WebKitWebView* view);
  void emit_raw(const std::string& event, const std::string& payload_json) override;
  // The GTK folder chooser on the main loop.
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  // The GTK save chooser on the main loop.
  std::optional<std::filesystem::path> save_file(const std::string& title) override;
  // The main loop has ended: dialog requests it has not shown yet are answered as cancelled.
  void main_loop_ended() { loop_ended_.cancel(); }

 private:
  class ViewRef;
  std::shared_ptr<ViewRef> view_;  // shared with deliveries still queued on the main loop
  CancelToken loop_ended_;
};

// The script that hands one event to the page interface's listeners.
std::string event_delivery_script(const std::string& event, const std::string& payload_json);

}  // namespace tolv
