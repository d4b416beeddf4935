/*
 * Serves assets from small tables built in memory and checks the key, type, body and policy that
 * come back. TestTable compresses its content into the same structure as the embedded table,
 * serve_asset finds and unpacks an entry, and for pages it writes fresh nonces into both the
 * policy and the HTML. A counting nonce source makes those numbers predictable. The last test
 * leaves the fakes and walks the table built into the program.
 */
#include "app/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace orvanta {
namespace {

std::string brotli(const std::string& plain) {
  // The size goes in as the buffer's capacity and comes out as the number of bytes written, so the
  // resize below cuts off the unused tail.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table built the way the generator builds it: sorted keys, brotli streams.
struct TestTable {
  struct File {
    std::string key, stored, plain;
  };
  // Owns the bytes that the entries point to. The table in turn looks into the vectors here, so a
  // copied TestTable would still refer to the original's data.
  std::vector<File> files;
  std::vector<AssetEntry> entries;
  std::vector<std::string_view> hashes;
  std::vector<std::string_view> page_extra;
  std::vector<PageHashes> pages;
  AssetTable table;

  TestTable(std::vector<std::pair<std::string, std::string>> content, std::vector<std::string_view> global = {},
            std::vector<std::string_view> index_extra = {})
      : hashes(std::move(global)), page_extra(std::move(index_extra)) {
    // Pairs compare by key first, which gives the ascending key order that the embedded table is
    // also held to.
    std::sort(content.begin(), content.end());
    for (auto& [k, v] : content) files.push_back({k, brotli(v), v});
    // A second loop on purpose: the entries take pointers into the stored strings, and a files
    // vector that is still growing would move those strings and leave the pointers dangling.
    for (auto& f : files) {
      entries.push_back({f.key, reinterpret_cast<const unsigned char*>(f.stored.data()), f.stored.size(),
                         f.plain.size(), mime_for_path(f.key)});
    }
    // Extra hashes belong to the index page alone, and without them there is no page record at
    // all.
    if (!page_extra.empty()) pages.push_back({"/index.html", page_extra});
    table = AssetTable{entries, hashes, pages};
  }
};

const std::string kPage =
    R"(<!doctype html><html lang="zh-CN"><style nonce="__ORVANTA_STYLE_NONCE__">*{margin:0}</style>)"
    R"(<script src="js/app.js"></script><div id="app"></div></html>)";
const std::string kPolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self' https://updates.example";

NonceSource counter() {
  // The count is shared, so copies of the source go on from one another. A count held by value
  // would start again at 1000 in each copy and repeat nonces.
  auto n = std::make_shared<std::uint64_t>(1000);
  return [n] { return (*n)++; };
}

TEST(AssetProtocol, RequestPathsFindTheirAssetOrFallBackToThePage) {
  TestTable t({{"/index.html", kPage},
               {"/js/app.js", "console.log(1)"},
               {"/about.html", "<p>about</p>"},
               {"/docs/index.html", "<p>docs</p>"},
               {"/css/app.css", "body{}"}});
  // A path gets its leading "/" if it lacks one. Besides the exact key, "/about" finds
  // "/about.html" and "/docs" finds "/docs/index.html". A path that matches nothing, such as
  // "/settings", gets the index page, so the page can handle its own routes.
  struct Case {
    std::string path, key, mime;
  } cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/settings", "/index.html", "text/html; charset=utf-8"},
      {"/js/app.js", "/js/app.js", "text/javascript; charset=utf-8"},
      {"js/app.js", "/js/app.js", "text/javascript; charset=utf-8"},
      {"/css/app.css", "/css/app.css", "text/css; charset=utf-8"},
      {"/about", "/about.html", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/JS/APP.JS", "/index.html", "text/html; charset=utf-8"},   // exact lookup
      {"//js/app.js", "/index.html", "text/html; charset=utf-8"},  // only one "/" is dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = serve_asset(t.table, c.path, kPolicy, counter());
    ASSERT_TRUE(r.ok());
    const auto& a = r.value.value();
    EXPECT_EQ(a.key, c.key);
    EXPECT_EQ(a.mime, c.mime);
    // Only pages carry a policy; scripts and styles are served without one.
    EXPECT_EQ(a.csp.has_value(), c.key.ends_with(".html"));
  }
  auto js = serve_asset(t.table, "/js/app.js", kPolicy).value.value();
  EXPECT_EQ(js.body, "console.log(1)");
}

TEST(AssetProtocol, PageGetsOneFreshStyleNonceInHeaderAndBody) {
  TestTable t({{"/index.html", kPage}});
  auto a = serve_asset(t.table, "/", kPolicy, counter()).value.value();
  // The whole policy is compared, so the nonce must stand at the end of style-src and nowhere
  // else. Browsers ignore 'unsafe-inline' once a nonce is listed, so the style tag works only if
  // the body carries the same number.
  EXPECT_EQ(*a.csp,
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline' 'nonce-1000'; "
            "script-src 'self'; connect-src 'self' https://updates.example");
  EXPECT_NE(a.body.find(R"(<style nonce="1000">)"), std::string::npos);
  EXPECT_EQ(a.body.find("__ORVANTA_STYLE_NONCE__"), std::string::npos);

  // With the system's random source every load has its own nonce.
  auto first = serve_asset(t.table, "/", kPolicy).value.value();
  auto second = serve_asset(t.table, "/", kPolicy).value.value();
  std::regex nonce("'nonce-([0-9]+)'");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_search(*first.csp, m1, nonce));
  ASSERT_TRUE(std::regex_search(*second.csp, m2, nonce));
  // A nonce reused between loads could be learned from one page and used in the next, so two loads
  // must differ.
  EXPECT_NE(m1[1].str(), m2[1].str());
  // Header and body of one load must agree, or the browser would drop the page's own style.
  EXPECT_NE(first.body.find("nonce=\"" + m1[1].str() + "\""), std::string::npos);
}

TEST(AssetProtocol, ScriptNoncesAndHashesGoIntoScriptSrc) {
  std::string page =
      R"(<script nonce="__ORVANTA_SCRIPT_NONCE__">a()</script><script nonce="__ORVANTA_SCRIPT_NONCE__">b()</script>)";
  TestTable t({{"/index.html", page}}, {"'sha256-global'"}, {"'sha256-page'"});
  auto a = serve_asset(t.table, "/index.html", kPolicy, counter()).value.value();
  // Each placeholder gets a number of its own, in page order: 1000, then 1001. After the nonces
  // come the hashes shared by the table, then those of this page.
  EXPECT_NE(a.csp->find("script-src 'self' 'nonce-1000' 'nonce-1001' 'sha256-global' 'sha256-page';"),
            std::string::npos)
      << *a.csp;
  // The page has no style placeholder, so style-src stays as it was and its 'unsafe-inline' keeps
  // working.
  EXPECT_NE(a.csp->find("style-src 'self' 'unsafe-inline';"), std::string::npos) << *a.csp;
  EXPECT_NE(a.body.find(R"(<script nonce="1000">a())"), std::string::npos);
  EXPECT_NE(a.body.find(R"(<script nonce="1001">b())"), std::string::npos);
}

TEST(AssetProtocol, NoncesOnlyJoinTheirOwnDirective) {
  struct Case {
    std::string policy, expected;
  } cases[] = {
      // no such directive: policy and page unchanged
      {"default-src 'self'", "default-src 'self'"},
      // a longer directive name is not the directive
      {"script-src-elem 'self'; script-src 'self'", "script-src-elem 'self'; script-src 'self' 'nonce-7'"},
      {"script-src 'self'", "script-src 'self' 'nonce-7'"},
      {"img-src data:;  script-src  'self' ; x", "img-src data:;  script-src  'self' 'nonce-7' ; x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    std::string policy = c.policy, html = "<script nonce=\"P\">";
    // Policy and HTML are both changed in place. "P" is the placeholder to replace, and the source
    // gives 7 each time.
    add_nonces(policy, html, "script-src", "P", {}, [] { return 7u; });
    EXPECT_EQ(policy, c.expected);
    bool has_directive = c.expected != "default-src 'self'";
    // Without the directive the HTML must stay as it is too: a number in the page that the policy
    // does not list would be of no use. In the last row the nonce goes right behind the last
    // source, and the odd spacing around it is kept.
    EXPECT_EQ(html, has_directive ? "<script nonce=\"7\">" : "<script nonce=\"P\">");
  }
}

TEST(AssetProtocol, NoPolicyMeansNoHeader) {
  TestTable t({{"/index.html", kPage}});
  auto a = serve_asset(t.table, "/", std::nullopt).value.value();
  EXPECT_FALSE(a.csp.has_value());
  // With no policy to put a nonce in, the placeholder stays in the body as stored.
  EXPECT_NE(a.body.find("__ORVANTA_STYLE_NONCE__"), std::string::npos);
}

TEST(AssetProtocol, MissingPageOrDamagedStreamIsAnError) {
  TestTable no_page({{std::string("/js/app.js"), std::string("x")}});
  auto r = serve_asset(no_page.table, "/settings", kPolicy);
  ASSERT_TRUE(!r.ok());
  // The index page is the last resort, so an error comes up only when it is absent as well. The
  // message names the path without its leading "/".
  EXPECT_EQ(r.error, "asset not found: settings");

  TestTable t({{"/index.html", kPage}});
  // The table looks into this vector, so the change is seen by the next call. One byte too many in
  // the recorded size is enough for a refusal.
  t.entries[0].plain += 1;  // the recorded size no longer matches
  EXPECT_TRUE(!serve_asset(t.table, "/", kPolicy).ok());
  std::string junk = "not brotli at all";
  // The entry only points at the junk text, which therefore has to live until the call below is
  // done.
  t.entries[0] = {"/index.html", reinterpret_cast<const unsigned char*>(junk.data()), junk.size(), 10, "text/html"};
  EXPECT_TRUE(!serve_asset(t.table, "/", kPolicy).ok());
}

TEST(AssetProtocol, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/a/B.JS", "text/javascript; charset=utf-8"},
      {"/m.mjs", "text/javascript; charset=utf-8"},
      {"/s.css", "text/css; charset=utf-8"},
      {"/i.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/d.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  // The extension is compared without regard to case and taken from the last path segment only, so
  // the dot in "/dir.js/file" does not count. Anything unknown is sent as plain bytes.
  for (const auto& c : cases) EXPECT_EQ(mime_for_path(c.path), c.mime) << c.path;
}

TEST(EmbeddedAssets, TheBuiltTableHoldsAPageThatFitsThePolicy) {
  const AssetTable& t = embedded_assets();
  ASSERT_NE(find_asset(t, "/index.html"), nullptr);
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    const auto& e = t.entries[i];
    SCOPED_TRACE(std::string(e.key));
    if (i > 0) {
      // Strictly less, so a duplicate key fails as well as a wrong order.
      EXPECT_LT(t.entries[i - 1].key, e.key);
    }
    EXPECT_EQ(e.key.front(), '/');
    EXPECT_EQ(e.key.find('\\'), std::string_view::npos);
    EXPECT_FALSE(e.key.ends_with(".map"));
    auto plain = decompress_asset(e);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->size(), e.plain);
    // The type is stored when the table is built. It must match what the function gives now, or a
    // changed mapping would leave old types in the table.
    EXPECT_EQ(e.mime, mime_for_path(e.key));
  }
  auto page = *decompress_asset(*find_asset(t, "/index.html"));
  EXPECT_NE(page.find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Orvanta</title>"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"app\">"), std::string::npos);
  EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
  // Only relative or own-origin references: nothing the policy would block.
  std::regex ref(R"((src|href)=\"([^\"]*)\")");
  for (std::sregex_iterator it(page.begin(), page.end(), ref), end; it != end; ++it) {
    std::string target = (*it)[2].str();
    EXPECT_EQ(target.find("//"), std::string::npos) << target;
  }
}

}  // namespace
}  // namespace orvanta
