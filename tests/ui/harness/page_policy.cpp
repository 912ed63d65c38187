// Prints, as one JSON object, the Content-Security-Policy header the window sends with each page
// document of a front-end folder: the same table builder, context and request answer as the
// window, so the browser tests serve the page under exactly the window's policy.
//
//   tolv_page_policy <front-end folder>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app_context/application_context.h"
#include "app_context/asset_response.h"
#include "asset_table_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tolv_page_policy <front-end folder>\n";
    return 2;
  }
  try {
    tolv::tools::AssetTableStorage storage(tolv::tools::build_asset_table(argv[1]));
    auto context = tolv::generated_context(tolv::EmbeddedAssetSet(storage.data()));
    if (!context) {
      std::cerr << "tolv_page_policy: " << context.error() << "\n";
      return 1;
    }
    nlohmann::json policies = nlohmann::json::object();
    for (const auto& asset : context->assets.list()) {
      const std::string key(asset.key);
      auto answer = tolv::answer_asset_request(context->assets, context->content_security_policy, key);
      if (answer && answer->key == key && answer->content_security_policy) {
        policies[key] = *answer->content_security_policy;
      }
    }
    std::cout << policies.dump() << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "tolv_page_policy: " << error.what() << "\n";
    return 1;
  }
}
