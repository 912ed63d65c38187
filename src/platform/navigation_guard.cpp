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
  if (uri && may_navigate_to(uri)) return FALSE;
  log::warn(kPlatformLogTarget, "Refused navigation to {}", uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void guard_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  gtk_drag_dest_unset(GTK_WIDGET(view));
}

}  // namespace tolv
