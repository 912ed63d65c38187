#include "platform/page_channel.h"

#include <memory>

#include "json/parse.h"
#include "logging/log.h"
#include "logging/log_targets.h"
#include "platform/app_scheme.h"
#include "platform/gobject_ptr.h"
#include "platform/link_opener.h"
#include "platform/main_loop.h"
#include "platform/page_interface_script.h"

namespace tolv {
namespace {

constexpr const char* kHandlerName = "tolv";

// The context every reply value is made in: the channel's own for the window's life, made, used
// and let go on the main thread only. The context a message comes with is WebKit's, which lets go
// of it after a while without messages, and an answer may come later than that.
using ReplyContext = std::shared_ptr<GObjectPtr<JSCContext>>;

struct Channel {
  WebKitWebView* view;  // owns the content manager this channel lives on
  PageRequests requests;
  ReplyContext replies;
};

// The reply is let go of on the main thread: WebKit's objects behind it are not thread-safe, and
// the last reference may be dropped on the pool thread that ran the command.
struct ReplyDeleter {
  void operator()(WebKitScriptMessageReply* reply) const {
    post_to_main_loop([reply] { webkit_script_message_reply_unref(reply); });
  }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyDeleter>;

// Answers the page's promise on the main thread, wherever `respond` was called. The context is
// looked up there only, so its last reference never goes on another thread; once the window is
// gone there is no page to answer.
Responder main_thread_responder(WebKitScriptMessageReply* reply, std::weak_ptr<GObjectPtr<JSCContext>> replies) {
  auto shared_reply = std::make_shared<ReplyPtr>(webkit_script_message_reply_ref(reply));
  return [shared_reply, replies](Reply answer) {
    post_to_main_loop([shared_reply, replies, text = reply_message(answer)] {
      ReplyContext js = replies.lock();
      if (!js) return;
      auto value = adopt_ref(jsc_value_new_string(js->get(), text.c_str()));
      webkit_script_message_reply_return_value(shared_reply->get(), value.get());
    });
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& channel = *static_cast<Channel*>(data);
  Responder respond = main_thread_responder(reply, channel.replies);
  const char* page = webkit_web_view_get_uri(channel.view);
  if (!page || !is_app_origin(page)) {
    log::warn(kPlatformLogTarget, "Refused a message from {}", page ? page : "an unknown page");
    respond({false, "Not allowed from this page"});
    return TRUE;
  }
  GCharPtr text(jsc_value_to_json(value, 0));
  auto parsed = parse_json(text ? text.get() : "");
  Json message = parsed ? std::move(parsed.value()) : Json();
  if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
    respond({false, "Malformed message"});
    return TRUE;
  }
  const std::string kind = message["kind"].get<std::string>();
  if (kind == "invoke" && message.contains("cmd") && message["cmd"].is_string()) {
    Json args = message.contains("args") ? message["args"] : Json::object();
    channel.requests.invoke(message["cmd"].get<std::string>(), std::move(args), std::move(respond));
  } else if (kind == "open" && message.contains("url") && message["url"].is_string()) {
    auto opened = open_link(message["url"].get<std::string>());
    respond(opened ? Reply{true, "null"} : Reply{false, opened.error()});
  } else if (kind == "close") {
    respond({true, "null"});
    channel.requests.close_window();
  } else {
    respond({false, "Unknown request " + kind});
  }
  return TRUE;
}

void free_channel(gpointer data, GClosure*) { std::unique_ptr<Channel> owned(static_cast<Channel*>(data)); }

}  // namespace

std::string reply_message(const Reply& reply) {
  if (reply.ok) return "{\"ok\":" + reply.text + "}";
  return "{\"error\":" + Json(reply.text).dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

void attach_page_channel(WebKitUserContentManager* content, WebKitWebView* view, PageRequests requests) {
  WebKitUserScript* script =
      webkit_user_script_new(page_interface_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto channel = std::make_unique<Channel>(
      Channel{view, std::move(requests), std::make_shared<GObjectPtr<JSCContext>>(adopt_ref(jsc_context_new()))});
  g_signal_connect_data(content, "script-message-with-reply-received::tolv", G_CALLBACK(on_message),
                        channel.release(), free_channel, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
}

}  // namespace tolv
