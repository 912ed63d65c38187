// Suites: EmbeddedAssets, EmbeddedFrontEnd
#include "app_context/embedded_asset_set.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "app_context/application_context.h"
#include "app_context/asset_response.h"
#include "asset_table_builder.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

using TempFolder = testing::TempDir;
using testing::write_file;

// Packs files into an asset table and checks the way from a request path to the bytes, media type
// and content security policy that are served. The fixture writes a small folder, builds the table
// from it and hands out sets over that table, so storage_ has to live as long as they are used.
// The EmbeddedFrontEnd tests run the same lookups on the built-in set, reached through
// generated_context() where the policy matters. Their expected file list and counts are written
// out by hand and must change together with the front end.
class EmbeddedAssets : public ::testing::Test {
 protected:
  // The files are chosen in pairs: a.js and b.js differ only in their line ends, and the two icons
  // are equal byte for byte. The page has one inline script and one that loads a file, which lets
  // the hash test tell them apart.
  void SetUp() override {
    write_file(folder_.path() / "index.html", "<html><script>let a = 1;\r\n</script><script src=\"app/a.js\"></script></html>");
    write_file(folder_.path() / "app" / "a.js", "const x = 1;\r\nconst y = 2;\r\n");
    write_file(folder_.path() / "app" / "b.js", "const x = 1;\nconst y = 2;\n");
    write_file(folder_.path() / "style.css", "body{}");
    write_file(folder_.path() / "icons" / "one.svg", "<svg/>");
    write_file(folder_.path() / "icons" / "two.svg", "<svg/>");
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    write_file(folder_.path() / "icons" / "raw.ico", std::string("\x00\x01\x02\xff", 4));
    // The table can be built only after the files are written, so the storage is created here and
    // held by pointer.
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
  // Sharing one stream must not cost a file its own key: both names still find the content.
  EXPECT_EQ(set.get("/icons/one.svg"), set.get("/icons/two.svg"));
  // Keys match exactly. Another letter case, a missing leading slash and a folder name all find
  // nothing here, and any fallback is left to answer_asset_request().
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
    // The cast gives both returns of the lambda the same type, which its deduced return type
    // requires.
    return static_cast<const char*>(nullptr);
  };
  // These compare the addresses of the compressed data and not its content, so equal but
  // separately stored copies would fail.
  EXPECT_EQ(stream_of("/icons/one.svg"), stream_of("/icons/two.svg"));
  EXPECT_NE(stream_of("/style.css"), stream_of("/icons/one.svg"));
}

TEST_F(EmbeddedAssets, ScriptHashesIgnoreLineEnds) {
  auto hashes = assets().hashes_for_page("/index.html");
  // The script tag with a src attribute adds no hash of its own, as its file is already counted
  // among the two scripts.
  ASSERT_EQ(hashes.size(), 3u);  // two scripts, then the page's inline script
  EXPECT_EQ(hashes[0], hashes[1]);
  // A SHA-256 digest is 32 bytes, which is 44 characters in Base64. With the 8 characters of
  // 'sha256- including its quote, and the closing quote, that makes 53.
  EXPECT_EQ(hashes[0].size(), 53u);
  EXPECT_EQ(hashes[0].rfind("'sha256-", 0), 0u);
  // The page holds this script with a carriage return before the line feed, but the hash is that
  // of the text with the line feed alone.
  EXPECT_EQ(hashes[2], tools::script_policy_hash("let a = 1;\n"));
  // The hashes of script files are given for a page key that is not in the set as well. Only the
  // inline hash depends on the page.
  EXPECT_EQ(assets().hashes_for_page("/other.html").size(), 2u);
}

TEST_F(EmbeddedAssets, RequestsFallBackToThePageDocument) {
  auto set = assets();
  const std::string policy = "default-src 'self'; script-src 'self'";
  struct Case {
    const char* path;
    const char* key;
    // The key is the file that was served, not the path that was asked for. Unknown paths, folders
    // and wrong letter case all get the page with its HTML type, even a missing .svg.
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
    // Only HTML answers carry a policy, so a script or an icon comes without one, while a path
    // that fell back to the page has it.
    EXPECT_EQ(answer->content_security_policy.has_value(), std::string(c.key).ends_with(".html")) << c.path;
  }
  auto page = answer_asset_request(set, policy, "/index.html");
  auto hashes = set.hashes_for_page("/index.html");
  // The hashes are added after the sources that script-src already has, in the order of
  // hashes_for_page() and each after one space.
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
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the policy and leaves the rest open.
  EXPECT_EQ(policy.rfind("default-src 'self'; connect-src 'self' http://localhost:9846 http://127.0.0.1:9846; "
                         "img-src 'self' data: https:; style-src 'self' 'unsafe-inline' ",
                         0),
            0u)
      << policy;
  EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
}

// Every file of the front end, by folder.
std::set<std::string> front_end_keys() {
  // Folder names keep both slashes, so joining is plain concatenation: "/app/" and "core.js" give
  // "/app/core.js". A file added to the front end needs an entry here and a higher total in the
  // next test. A script also raises the two counts in the policy test.
  const std::map<std::string, std::vector<std::string>> folders{
      {"/", {"index.html", "style.css"}},
      {"/app/",
       {"ai-modals-helpers.js", "auth-init.js", "commit-remote.js", "commits-history.js", "core.js",
        "diff-enhanced.js", "events-panels.js", "file-search.js", "menubar.js", "panels-resize.js", "repo-branch.js",
        "repo-details.js", "repo-tabs.js", "repository-files.js", "status-staging.js",
        "storage-settings-profile.js", "submodules.js", "team-repo-ops.js", "terminal.js", "views-canvas.js",
        "worktrees.js"}},
      {"/styles/",
       {"auth-profile.css", "base.css", "changes-panel.css", "filelists-diff.css", "panels-resize.css",
        "repo-tabs.css", "shell-panels.css", "sidebar-views.css", "status-modals.css", "submodules.css",
        "terminal.css", "unified-diff.css"}},
      {"/icons/", {"icon.ico", "icon.png", "tolv.svg"}},
      {"/icons/actions/",
       {"ai-assistant.svg", "back.svg", "checkout.svg", "chevron-down.svg", "chevron-right.svg", "clone.svg",
        "close.svg", "commit.svg", "copy.svg", "diff.svg", "download.svg", "edit.svg", "external.svg", "file.svg",
        "filter.svg", "folder.svg", "init.svg", "logout.svg", "more.svg", "open.svg", "plus.svg", "pop-stash.svg",
        "refresh.svg", "remote-delete.svg", "search.svg", "send.svg", "settings.svg", "sidebar-toggle.svg", "stash.svg", "terminal.svg",
        "trash.svg", "upload.svg"}},
      {"/icons/providers/", {"bitbucket.svg", "github.svg", "gitlab.svg", "local.svg"}},
      {"/icons/sidebar/", {"branches.svg", "issues.svg", "pull-requests.svg", "stashes.svg", "tags.svg", "team.svg"}},
      {"/icons/status/",
       {"ai.ico", "ai.svg", "ai2.svg", "alert.svg", "avatar.svg", "check.svg", "close.svg", "conflict.svg",
        "graph.svg", "logo.svg", "message.svg", "repo.svg", "settings.svg", "staged.svg", "unstaged.svg"}},
  };
  std::set<std::string> keys;
  for (const auto& [folder, files] : folders) {
    for (const auto& file : files) keys.insert(folder + file);
  }
  return keys;
}

TEST(EmbeddedFrontEnd, TheBuiltInSetHoldsExactlyTheFrontEndFiles) {
  auto set = embedded_asset_set();
  std::set<std::string> keys;
  for (const auto& asset : set.list()) keys.insert(std::string(asset.key));
  // The total guards the list above as well: 2 + 21 + 12 + 3 + 32 + 4 + 6 + 15 = 95.
  EXPECT_EQ(keys.size(), 95u);
  EXPECT_EQ(keys, front_end_keys());
}

TEST(EmbeddedFrontEnd, ThePagePolicyListsSelfAndTheHashOfEveryScript) {
  auto context = generated_context(embedded_asset_set());
  ASSERT_TRUE(context) << context.error();
  auto page = answer_asset_request(context->assets, context->content_security_policy, "/index.html");
  ASSERT_TRUE(page && page->content_security_policy);
  std::string directive;
  std::istringstream directives(*page->content_security_policy);
  // The policy is cut at semicolons and one leading space is dropped, so that script-src is
  // recognised at the start of its part wherever it stands in the policy.
  for (std::string part; std::getline(directives, part, ';');) {
    if (part.starts_with(" ")) part.erase(0, 1);
    if (part.starts_with("script-src ")) directive = part;
  }
  std::istringstream sources(directive.substr(std::string("script-src ").size()));
  std::vector<std::string> listed{std::istream_iterator<std::string>(sources), std::istream_iterator<std::string>()};
  // That is 'self' and one hash for each of the 21 scripts. The exact count also catches a
  // repeated source, which the comparison of sets below would hide.
  ASSERT_EQ(listed.size(), 22u) << directive;
  EXPECT_EQ(listed[0], "'self'");
  std::set<std::string> expected;
  for (const auto& key : front_end_keys()) {
    // The expected hashes are worked out from the unpacked bytes, independently of
    // hashes_for_page(). Reading through the optional relies on every listed script being in the
    // set.
    if (key.ends_with(".js")) expected.insert(tools::script_policy_hash(*context->assets.get(key)));
  }
  EXPECT_EQ(std::set<std::string>(listed.begin() + 1, listed.end()), expected);
  // The document's scripts all load files: no inline hash is added for it.
  EXPECT_EQ(context->assets.hashes_for_page("/index.html").size(), 21u);
  const std::string document = *context->assets.get("/index.html");
  EXPECT_EQ(document.find("<script>"), std::string::npos);
}

TEST(EmbeddedFrontEnd, TheFourIdenticalIconPairsAreIdentical) {
  auto set = embedded_asset_set();
  const std::pair<const char*, const char*> pairs[] = {
      {"/icons/actions/plus.svg", "/icons/actions/init.svg"},
      {"/icons/actions/open.svg", "/icons/status/repo.svg"},
      {"/icons/actions/close.svg", "/icons/status/close.svg"},
      {"/icons/actions/stash.svg", "/icons/sidebar/stashes.svg"},
  };
  for (const auto& [first, second] : pairs) {
    auto one = set.get(first);
    ASSERT_TRUE(one) << first;
    EXPECT_NE(one->find("<svg"), std::string::npos) << first;
    // The optionals are compared whole, so a missing second file is a mismatch and not a crash.
    // The first was asserted to exist, which rules out two absent files passing as equal.
    EXPECT_EQ(one, set.get(second)) << first << " " << second;
  }
}

TEST(EmbeddedFrontEnd, ContextNeedsAStartPage) {
  TempFolder empty;
  // An empty folder still gives a valid table. The failure must come from generated_context(),
  // which finds no page to start with.
  tools::AssetTableStorage storage(tools::build_asset_table(empty.path()));
  EXPECT_FALSE(generated_context(EmbeddedAssetSet(storage.data())));
}

}  // namespace
}  // namespace tolv
