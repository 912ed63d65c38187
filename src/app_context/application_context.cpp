/*
 * Fills one record with fixed product, window and policy values around the given asset set, and
 * checks the start page before handing the record out.
 */
#include "app_context/application_context.h"

namespace tolv {
namespace {

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; "
    "connect-src 'self' http://localhost:9846 http://127.0.0.1:9846; "
    "img-src 'self' data: https:; "
    "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
    "font-src 'self' https://fonts.gstatic.com; "
    "script-src 'self'";

}  // namespace

Result<ApplicationContext> generated_context(EmbeddedAssetSet assets) {
  ApplicationContext context{
      "Tolv",
      "1.0.4",
      "com.tolv.studio",
      "Local, project-aware AI coding agent",
      "tolv-studio",
      WindowSettings{"main", "Tolv - Git Client", 1400, 900, 1000, 700},
      "/index.html",
      kContentSecurityPolicy,
      assets,
  };
  // get decompresses the page, so a start page that is stored but cannot be decoded fails here
  // too; the bytes are then dropped.
  if (!context.assets.get(context.start_page)) {
    return fail("the embedded assets have no start page " + context.start_page);
  }
  return context;
}

}  // namespace tolv
