#include "app_context/embedded_asset_set.h"

#include <gtest/gtest.h>

#include "app_context/application_context.h"
#include "app_context/asset_response.h"
#include "asset_table_builder.h"
#include "platform/desktop_process.h"

namespace tolv {
namespace {

using testing::TempFolder;
using testing::write_file;

class EmbeddedAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(folder_.path() / "index.html", "<html><script>let a = 1;\r\n</script><script src=\"app/a.js\"></script></html>");
    write_file(folder_.path() / "app" / "a.js", "const x = 1;\r\nconst y = 2;\r\n");
    write_file(folder_.path() / "app" / "b.js", "const x = 1;\nconst y = 2;\n");
    write_file(folder_.path() / "style.css", "body{}");
    write_file(folder_.path() / "icons" / "one.svg", "<svg/>");
    write_file(folder_.path() / "icons" / "two.svg", "<svg/>");
    write_file(folder_.path() / "icons" / "raw.ico", std::string("\x00\x01\x02\xff", 4));
    storage_ = std::make_unique<tools::AssetTableStorage>(tools::build_asset_table(folder_.path()));
  }
  EmbeddedAssetSet assets() const { return EmbeddedAssetSet(storage_->data()); }

  TempFolder folder_;
  std::unique_ptr<tools::AssetTableStorage> storage_;
};

TEST_F(EmbeddedAssets, GetsEveryFileBackByItsExactKey) {
  auto set = assets();
  EXPECT_EQ(set.get("/style.css"), std::optional<std::string>("body{}"));
  EXPECT_EQ(set.get("/icons/raw.ico"), std::optional<std::string>(std::string("\x00\x01\x02\xff", 4)));
  EXPECT_EQ(set.get("/icons/one.svg"), set.get("/icons/two.svg"));
  EXPECT_FALSE(set.get("/Index.html"));
  EXPECT_FALSE(set.get("index.html"));
  EXPECT_FALSE(set.get("/app"));
  EXPECT_EQ(set.list().size(), 7u);
}

TEST_F(EmbeddedAssets, IdenticalFilesShareOneStream) {
  auto list = assets().list();
  auto stream_of = [&](std::string_view key) {
    for (const auto& asset : list) {
      if (asset.key == key) return asset.compressed.data();
    }
    return static_cast<const char*>(nullptr);
  };
  EXPECT_EQ(stream_of("/icons/one.svg"), stream_of("/icons/two.svg"));
  EXPECT_NE(stream_of("/style.css"), stream_of("/icons/one.svg"));
}

TEST_F(EmbeddedAssets, ScriptHashesIgnoreLineEnds) {
  auto hashes = assets().hashes_for_page("/index.html");
  ASSERT_EQ(hashes.size(), 3u);  // two scripts, then the page's inline script
  EXPECT_EQ(hashes[0], hashes[1]);
  EXPECT_EQ(hashes[0].size(), 53u);
  EXPECT_EQ(hashes[0].rfind("'sha256-", 0), 0u);
  EXPECT_EQ(hashes[2], tools::script_policy_hash("let a = 1;\n"));
  EXPECT_EQ(assets().hashes_for_page("/other.html").size(), 2u);
}

TEST_F(EmbeddedAssets, RequestsFallBackToThePageDocument) {
  auto set = assets();
  const std::string policy = "default-src 'self'; script-src 'self'";
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  } cases[] = {
      {"/style.css", "/style.css", "text/css"},
      {"/app/a.js", "/app/a.js", "text/javascript"},
      {"/icons/one.svg", "/icons/one.svg", "image/svg+xml"},
      {"/icons/raw.ico", "/icons/raw.ico", "image/vnd.microsoft.icon"},
      {"/icons/status/missing.svg", "/index.html", "text/html"},
      {"/app", "/index.html", "text/html"},
      {"/Index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto answer = answer_asset_request(set, policy, c.path);
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->key, c.key) << c.path;
    EXPECT_EQ(answer->media_type, c.type) << c.path;
    EXPECT_EQ(answer->content_security_policy.has_value(), std::string(c.key).ends_with(".html")) << c.path;
  }
  auto page = answer_asset_request(set, policy, "/index.html");
  auto hashes = set.hashes_for_page("/index.html");
  EXPECT_EQ(*page->content_security_policy,
            "default-src 'self'; script-src 'self' " + hashes[0] + " " + hashes[1] + " " + hashes[2]);
}

TEST(EmbeddedFrontEnd, TheBuiltInSetServesItsPageUnderThePolicy) {
  auto context = generated_context(embedded_asset_set());
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->window.title, "Tolv - Git Client");
  auto page = answer_asset_request(context->assets, context->content_security_policy, "/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->bytes.find("<title>"), std::string::npos);
  const std::string& policy = *page->content_security_policy;
  EXPECT_EQ(policy.rfind("default-src 'self'; connect-src 'self' http://localhost:9846 http://127.0.0.1:9846; "
                         "img-src 'self' data: https:; style-src 'self' 'unsafe-inline' ",
                         0),
            0u)
      << policy;
  EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
}

TEST(EmbeddedFrontEnd, ContextNeedsAStartPage) {
  TempFolder empty;
  tools::AssetTableStorage storage(tools::build_asset_table(empty.path()));
  EXPECT_FALSE(generated_context(EmbeddedAssetSet(storage.data())));
}

}  // namespace
}  // namespace tolv
