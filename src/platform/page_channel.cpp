/*
 * Injects the page interface into a content manager and answers the messages its page sends.
 * on_message checks the page's address before it parses anything, then wants a JSON object with a
 * text "kind" and acts on invoke, open or close. The answer goes through a responder that posts to
 * the main loop, so a command may answer later and from another thread. The Channel belongs to the
 * signal connection and is freed with it.
 */
#include "platform/page_channel.h"

#include <memory>

#include "json/page_json.h"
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

struct Channel {
  // Kept without a reference: the view's own manager holding one would keep both alive for good.
  WebKitWebView* view;  // owns the content manager this channel lives on
  PageRequests requests;
};

// A reference to a WebKit object that an answer may drop on any thread: the last one is let go
// on the main thread, the only thread WebKit's objects may be used on.
template <class T>
std::shared_ptr<T> let_go_on_main_thread(T* object, void (*unref)(T*)) {
  // The deleter runs on whichever thread drops the last copy, so it posts the unref instead of
  // calling it there.
  return std::shared_ptr<T>(object, [unref](T* owned) { post_to_main_loop([owned, unref] { unref(owned); }); });
}

void unref_context(JSCContext* context) { g_object_unref(context); }

// Answers the page's promise on the main thread, wherever `respond` was called, with a value made
// in the context the message came with (held until then, so WebKit cannot let go of it first).
Responder main_thread_responder(WebKitScriptMessageReply* reply, JSCContext* context) {
  // The reply and the context are borrowed from the signal, so both need references of their own
  // to outlive the handler.
  auto shared_reply = let_go_on_main_thread(webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref);
  auto shared_js = let_go_on_main_thread(JSC_CONTEXT(g_object_ref(context)), unref_context);
  return [shared_reply, shared_js](Reply answer) {
    // The text is built on the calling thread; the JavaScript value is made on the main loop.
    post_to_main_loop([shared_reply, shared_js, text = reply_message(answer)] {
      auto value = adopt_ref(jsc_value_new_string(shared_js.get(), text.c_str()));
      webkit_script_message_reply_return_value(shared_reply.get(), value.get());
    });
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& channel = *static_cast<Channel*>(data);
  Responder respond = main_thread_responder(reply, jsc_value_get_context(value));
  const char* page = webkit_web_view_get_uri(channel.view);
  if (!page || !is_app_origin(page)) {
    log::warn(kPlatformLogTarget, "Refused a message from {}", page ? page : "an unknown page");
    respond({false, "Not allowed from this page"});
    // TRUE tells WebKit the message is handled, even if the answer comes after this return.
    return TRUE;
  }
  GCharPtr text(jsc_value_to_json(value, 0));
  auto parsed = parse_page_json(text ? text.get() : "");
  // Text that does not parse leaves a null Json, which the object check below turns away as
  // malformed.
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
    // Answered first, so the reply is posted before the window starts to close.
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
  if (reply.ok) return "{\"ok\":" + whole_text(reply) + "}";
  // A failure's text is quoted as a JSON string, as in {"error":"Malformed message"}; bytes that
  // are not UTF-8 are replaced, where dump would otherwise throw.
  return "{\"error\":" + Json(reply.text).dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

void attach_page_channel(WebKitUserContentManager* content, WebKitWebView* view, PageRequests requests) {
  WebKitUserScript* script =
      webkit_user_script_new(page_interface_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto channel = std::make_unique<Channel>(Channel{view, std::move(requests)});
  // Connected before the handler is registered, so no message can arrive unheard. The signal's
  // detail must equal kHandlerName, and release() hands the channel to the closure, which calls
  // free_channel.
  g_signal_connect_data(content, "script-message-with-reply-received::tolv", G_CALLBACK(on_message),
                        channel.release(), free_channel, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
}

}  // namespace tolv
