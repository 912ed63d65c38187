#pragma once
// The one constant record that tells the desktop shell what the program is and what its window shows.
#include <string>

#include "app_context/embedded_asset_set.h"
#include "util/result.h"

namespace tolv {

struct WindowSettings {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // also the per-user folder name and the credential-store service
  std::string description;
  std::string package_name;
  WindowSettings window;
  std::string start_page;  // key of the document the window opens
  std::string content_security_policy;
  EmbeddedAssetSet assets;
};

// Builds the context around the asset set; fails only when the set has no start page.
Result<ApplicationContext> generated_context(EmbeddedAssetSet assets);

}  // namespace tolv
