/*
 * Renders two complete HTML documents from one template; they differ in their title, icon, heading
 * and paragraph. Each public function fills a function-local static on its first call and then
 * returns a reference to that same string, so a caller may keep the reference while the program
 * runs. C++ makes that first initialisation thread-safe, so server threads may ask for a page at
 * the same time.
 */
#include "hosting_auth/callback_pages.h"

namespace tolv {
namespace {

// The arguments are pasted in without HTML escaping: `drawing` is SVG markup, and `tint` and
// `stroke` are CSS colours. Pass fixed text here, not text taken from a request.
std::string page(const char* title, const char* tint, const char* stroke, const char* stroke_width,
                 const char* drawing, const char* heading, const char* paragraph) {
  std::string text;
  auto line = [&](const std::string& part) { text += part + "\r\n"; };
  line("<!DOCTYPE html>");
  line("<html>");
  line("<head>");
  line("<meta charset=\"utf-8\">");
  line(std::string("<title>") + title + "</title>");
  line("<style>");
  line("body { margin: 0; height: 100vh; display: flex; align-items: center; justify-content: center; "
       "background: #181b25; color: #dce4f5; "
       "font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif; }");
  line(".container { text-align: center; padding: 40px; }");
  line(std::string(".icon { width: 64px; height: 64px; border-radius: 50%; margin: 0 auto 20px; display: flex; "
                   "align-items: center; justify-content: center; background: ") +
       tint + "; }");
  line(".icon svg { width: 32px; height: 32px; }");
  line("h1 { font-size: 24px; margin: 0 0 10px; }");
  line("p { margin: 0; color: #8b93b0; }");
  line("</style>");
  line("</head>");
  line("<body>");
  line("<div class=\"container\">");
  // The SVG strokes with currentColor, so the `color` style on this element is what gives the icon
  // its `stroke` colour.
  line(std::string("<div class=\"icon\"><svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
                   "style=\"color: ") +
       stroke + "\" stroke-width=\"" + stroke_width + "\">" + drawing + "</svg></div>");
  line(std::string("<h1>") + heading + "</h1>");
  line(std::string("<p>") + paragraph + "</p>");
  line("</div>");
  line("</body>");
  line("</html>");
  return text;
}

}  // namespace

const std::string& callback_success_page() {
  static const std::string text =
      page("Authentication Response Received", "rgba(63, 185, 80, 0.2)", "#3fb950", "3",
           "<path d=\"M20 6L9 17l-5-5\"/>", "Authentication response received",
           "Tolv is completing sign-in. Return to the app to see the result.");
  return text;
}

const std::string& callback_failure_page() {
  static const std::string text = page(
      "Authentication Failed", "rgba(248, 81, 73, 0.2)", "#f85149", "2",
      "<circle cx=\"12\" cy=\"12\" r=\"10\"/><line x1=\"12\" y1=\"8\" x2=\"12\" y2=\"12\"/>"
      "<line x1=\"12\" y1=\"16\" x2=\"12.01\" y2=\"16\"/>",
      "Authentication Failed", "Please try again in Tolv.");
  return text;
}

}  // namespace tolv
