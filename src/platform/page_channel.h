#pragma once
// The page's one channel to the shell: the injected page interface and its script message
// handler, which answers each message through the page's promise.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/invocation.h"
#include "json/json.h"

namespace tolv {

struct PageRequests {
  // A named command; `respond` may be called once, from any thread.
  std::function<void(std::string name, Json args, Responder respond)> invoke;
  std::function<void()> close_window;
};

// Injects the page interface at document start and routes messages from the app's own
// origin to `requests`; messages from any other page are refused.
void attach_page_channel(WebKitUserContentManager* content, WebKitWebView* view, PageRequests requests);

// The JSON text the page's promise receives for a reply.
std::string reply_message(const Reply& reply);

}  // namespace tolv
