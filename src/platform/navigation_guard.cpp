#include "platform/navigation_guard.h"

#include <string_view>

#include "logging/log.h"
#include "logging/log_targets.h"
#include "platform/app_scheme.h"

namespace tolv {
namespace {

bool may_navigate_to(std::string_view uri) {
  return is_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The page is loaded once: a reload or a step back would throw its state away.
  const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  const bool leaves_page = kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
  if (uri && !leaves_page && may_navigate_to(uri)) return FALSE;
  log::warn(kPlatformLogTarget, "Refused navigation to {}", uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A desktop window has no browser menu (Back, Reload, ...): the page's own menus are all it shows.
gboolean refuse_default_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

}  // namespace

void guard_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(refuse_default_menu), nullptr);
  gtk_drag_dest_unset(GTK_WIDGET(view));
}

}  // namespace tolv
