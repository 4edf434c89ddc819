/*
 * Checks how a request path becomes a page file: the path is normalised, turned into candidate
 * keys, looked up in a table of Brotli streams, unpacked and served with its type and policy. The
 * serving rules run against a small table compressed on the spot, so expected bodies can be
 * spelled out here; later tests use the table the build embeds and compare it with the web folder.
 * Serving tests first build a Context from a Config and hand it to an AssetServer, because the
 * placeholder values, script hash and policy come from there.
 */
#include "host/bridge/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "core/shield/scan/scanner.h"
#include "host/bridge/bridge_script.h"
#include "host/bridge/csp.h"

namespace tovali::bridge {
namespace {

// A small table compressed at test time, so serving rules are checked on
// known contents.
struct TestTable {
  // Owns the compressed bytes. The entries of table hold raw pointers into them, so a TestTable
  // has to outlive the server that reads it.
  std::vector<std::vector<unsigned char>> blobs;
  std::vector<std::string> keys;
  // Rebuilt by span() from blobs and keys, which run in step: index i in both is one asset.
  std::vector<EmbeddedAsset> table;

  // Compresses plain and stores it under key. With corrupt set, the key is in the table but its
  // content cannot be unpacked, which is a different case from a key that is absent.
  void add(const std::string& key, const std::string& plain, bool corrupt = false) {
    // The library's bound covers the worst case for one-shot compression, so the encoder cannot
    // run out of room. The variable size goes in as the capacity and comes back as the length
    // written.
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
    out.resize(size);
    // A stream of 40 bytes is cut to 20: its last block never arrives, so the decoder asks for
    // more input instead of reporting the end.
    if (corrupt) out.resize(size / 2);
    blobs.push_back(std::move(out));
    keys.push_back(key);
  }
  // Call it after the last add(). The returned span views table, which add() does not extend and
  // the next span() call clears.
  std::span<const EmbeddedAsset> span() {
    table.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) table.push_back({keys[i], blobs[i].data(), blobs[i].size(), 0});
    return table;
  }
};

// Slashes go one at each end, not greedily: "/docs//" gives "docs/" and "//" gives an empty text,
// while "/" alone means the index page. The leading slash goes before the escapes are decoded, so
// the slash from "%2F" stays. An escape that is not two hex digits is kept as written, and a
// decoded byte that is not UTF-8 becomes the replacement character.
TEST(AssetPaths, NormalisationAndLookupKeys) {
  struct Row {
    std::string request;
    std::string normalized;
  };
  std::vector<Row> rows = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index", "index"},
      {"/index.html", "index.html"},
      {"/styles.css?v=3", "styles.css"},
      {"/app.js#top", "app.js"},
      {"/app.js?x#y", "app.js"},
      {"/docs/", "docs"},
      {"/docs//", "docs/"},
      {"/%73tyles.css", "styles.css"},
      {"/a%20b.js", "a b.js"},
      {"/%zz.js", "%zz.js"},
      {"/%", "%"},
      {"/%FF.js", "\xEF\xBF\xBD.js"},
      {"/caf%C3%A9", "caf\xC3\xA9"},
      {"/%2Findex.html", "/index.html"},
      {"//", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    EXPECT_EQ(normalize_asset_path(row.request), row.normalized);
  }
  // The order is the order of preference: the path itself, the path with .html, the index page of
  // a folder of that name, and last the site's index page.
  EXPECT_EQ(asset_lookup_keys("docs"),
            (std::vector<std::string>{"/docs", "/docs.html", "/docs/index.html", "/index.html"}));
}

// Traced for "/guide/": it normalises to "guide", /guide and /guide.html are not in the table, so
// the third candidate, /guide/index.html, is served.
TEST(AssetServing, PicksTheFirstCandidateThatExists) {
  TestTable t;
  t.add("/index.html", "<html><head></head><body>home</body></html>");
  t.add("/about.html", "<html><head></head><body>about</body></html>");
  t.add("/guide/index.html", "<html><head></head><body>guide</body></html>");
  // Four placeholders stand inside quotes, but the risk score stands bare, so it has to expand to
  // a number for the script to stay valid.
  t.add("/app.js",
        "var BACKEND = \"{{TOVALI_AI_BACKEND_BASE_URL}}\"; var V = \"{{TOVALI_APP_VERSION}}\"; "
        "var SITE = \"{{TOVALI_SITE_URL}}\"; var SIGN_IN = \"{{TOVALI_SIGN_IN_URL}}\"; "
        "var HIGH = {{TOVALI_HIGH_RISK_SCORE}};");
  t.add("/styles.css", "body{}");
  // Present but unreadable. Its row expects the index page, so a stream that fails to unpack
  // counts as a miss and the next candidate is tried.
  t.add("/broken.js", "this stream is cut in half so it cannot decompress at all", true);
  Context ctx = build_app_context(Config{.ai_backend_base_url = "https://api.tovali.invalid",
                                         .product_site_url = "https://tovali.invalid",
                                         .sign_in_url = "https://tovali.invalid/sign-in"});
  AssetServer server(ctx, t.span());

  struct Row {
    std::string request;
    std::string key;
    std::string mime;
  };
  std::vector<Row> rows = {
      {"/", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/app.js?cache=1", "/app.js", "text/javascript"},
      {"/styles.css#x", "/styles.css", "text/css"},
      {"/favicon.ico", "/index.html", "text/html"},
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"/broken.js", "/index.html", "text/html"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    auto r = server.serve(row.request);
    ASSERT_TRUE(r.ok()) << r;
    EXPECT_EQ(r->key, row.key);
    EXPECT_EQ(r->mime, row.mime);
    // The key that was found decides about the policy, not the request: /favicon.ico falls back to
    // the index page and carries one, /app.js does not.
    EXPECT_EQ(r->csp.empty(), !row.key.ends_with(".html"));
  }
  auto js = server.serve("/app.js");
  ASSERT_TRUE(js.ok());
  EXPECT_EQ(js->body, "var BACKEND = \"https://api.tovali.invalid\"; var V = \"" + std::string(kAppVersion) +
                          "\"; "
                          "var SITE = \"https://tovali.invalid\"; var SIGN_IN = \"https://tovali.invalid/sign-in\"; "
                          "var HIGH = " +
                          std::to_string(kHighRiskScore) + ";");
}

// The fallback to the index page is itself a lookup, so without that entry the request fails. The
// message names the normalised path, which is why the slash of "/missing" is gone.
TEST(AssetServing, NothingFoundWithoutAnIndexPage) {
  TestTable t;
  t.add("/app.js", "1");
  Context ctx = build_app_context(Config{});
  AssetServer server(ctx, t.span());
  auto r = server.serve("/missing");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "asset not found: missing");
}

// The script goes straight after the opening head tag, whatever the tag's case or attributes, so
// it comes before the title or a <header> element. A page without a head gets it at the very
// start.
TEST(AssetServing, HtmlGetsTheBridgeScriptAndItsHash) {
  TestTable t;
  t.add("/index.html", "<!doctype html><html><HEAD lang=\"en\"><title>x</title></head><body></body></html>");
  t.add("/bare.html", "<p>no head</p>");
  t.add("/header.html", "<html><head><header>x</header></head></html>");
  Context ctx = build_app_context(Config{});
  AssetServer server(ctx, t.span());
  // No blank, newline or attribute is added. The browser hashes the exact characters between the
  // tags, so one character more would make the policy block the script.
  std::string tag = "<script>" + std::string(bridge_script()) + "</script>";

  auto index = server.serve("/");
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index->body,
            "<!doctype html><html><HEAD lang=\"en\">" + tag + "<title>x</title></head><body></body></html>");
  auto bare = server.serve("/bare.html");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->body, tag + "<p>no head</p>");
  auto header = server.serve("/header.html");
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->body, "<html><head>" + tag + "<header>x</header></head></html>");

  // The one extra script source is the hash of exactly the injected text.
  ASSERT_EQ(ctx.global_script_hashes.size(), 1u);
  EXPECT_EQ(ctx.global_script_hashes[0], script_hash_source(bridge_script()))
      << "bridge_script_hash() must be " << script_hash_source(bridge_script());
  // The semicolon in the searched text shows that nothing follows the hash in script-src.
  EXPECT_NE(index->csp.find("script-src 'self' " + ctx.global_script_hashes[0] + ";"), std::string::npos);

  // Preview: the page as it is, no script and no hash.
  Context preview = build_app_context(Config{}, false);
  AssetServer plain(preview, t.span());
  auto p = plain.serve("/");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->body.find("<script>"), std::string::npos);
  EXPECT_EQ(p->csp, preview.csp);
}

// The build embeds whatever page files web/ holds; none is listed twice
// by hand. The page's markup and styles and the check's worker are there.
TEST(EmbeddedTable, HoldsEveryPageFileOfTheWebFolder) {
  std::vector<std::string> keys, files;
  // Each entry is unpacked in full, which shows that its stream is whole and that plain_size is
  // the real length of the text.
  for (const auto& a : embedded_assets()) {
    keys.emplace_back(a.key);
    auto plain = get_embedded_asset(embedded_assets(), a.key);
    ASSERT_TRUE(plain.has_value()) << a.key;
    EXPECT_EQ(plain->size(), a.plain_size) << a.key;
  }
  // This iterator does not enter sub-folders and the filter passes over other extensions, so the
  // table must hold exactly the html, js and css files that lie directly in the folder.
  for (const auto& e : std::filesystem::directory_iterator(TOVALI_WEB_DIR)) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".html" || ext == ".js" || ext == ".css"))
      files.push_back("/" + e.path().filename().string());
  }
  // Directory order is unspecified, so both lists are sorted before they are compared. The
  // comparison then catches a missing, an extra and a doubled entry, and binary_search below needs
  // the order too.
  std::sort(keys.begin(), keys.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(keys, files);
  for (const char* key : {"/index.html", "/styles.css", "/app.js", "/scanner-worker.js"})
    EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), key)) << key;
  // This lookup takes the exact key: it adds neither .html nor the leading slash. Those steps
  // belong to the server's path handling.
  EXPECT_FALSE(get_embedded_asset(embedded_assets(), "/index").has_value());
  EXPECT_FALSE(get_embedded_asset(embedded_assets(), "index.html").has_value());
}

TEST(EmbeddedTable, IndexServedWithTheExactPolicyHeader) {
  // Without an AI backend the page may connect to nothing but its own origin.
  for (std::string backend : {"https://api.tovali.invalid", ""}) {
    SCOPED_TRACE(backend);
    Context ctx = build_app_context(Config{.ai_backend_base_url = backend});
    auto index = AssetServer(ctx).serve("/");
    ASSERT_TRUE(index.ok());
    // The whole header is compared, so a source added or moved in any directive fails here. With a
    // backend its address follows 'self' after one blank; without one the list ends at 'self' with
    // no trailing blank.
    EXPECT_EQ(index->csp,
              "default-src 'self'; script-src 'self' " + script_hash_source(bridge_script()) +
                  "; style-src 'self' 'unsafe-inline'; img-src 'self' data: https://*.googleusercontent.com; "
                  "connect-src 'self'" +
                  (backend.empty() ? "" : " " + backend));
  }
  Context ctx = build_app_context(Config{});
  AssetServer server(ctx);
  auto index = server.serve("/");
  ASSERT_TRUE(index.ok());
  // The page itself has no inline script: the only inline one is ours.
  std::regex inline_script("<script>");
  // The pattern fits only a script tag without attributes, so the page's own tags with src are not
  // counted.
  auto count = std::distance(std::sregex_iterator(index->body.begin(), index->body.end(), inline_script),
                             std::sregex_iterator());
  EXPECT_EQ(count, 1);
  // It runs before every page script, so app.js sees the bridge at load.
  auto ours = index->body.find("<script>");
  auto first_page_script = index->body.find("<script src=");
  // Must come before the order check: npos is the largest value, so a page without such a tag
  // would pass that check by accident.
  ASSERT_NE(first_page_script, std::string::npos);
  EXPECT_LT(ours, first_page_script);
  for (const char* key : {"/styles.css", "/rules.js", "/link-text.js", "/link-checks.js", "/scanner.js",
                          "/technician.js", "/app.js", "/scanner-worker.js"}) {
    SCOPED_TRACE(key);
    auto r = server.serve(key);
    ASSERT_TRUE(r.ok());
    // A successful result is not enough here, because a missing file would be answered with the
    // index page. The key tells the two apart.
    EXPECT_EQ(r->key, key);
    EXPECT_TRUE(r->csp.empty());
  }
}

// The first frame shows what the build offers: the served markup's chip and
// account line invite a sign-in only where an account service is set up.
TEST(EmbeddedTable, IndexCarriesTheAccountOfferOfTheBuild) {
  struct Row {
    const char* name;
    std::string account;
    // The second list catches a page that carries the texts of both cases at once.
    std::vector<std::string> shown, not_shown;
  };
  // A fragment that starts at an id ties the text to its element, so the same words elsewhere in
  // the page do not satisfy it.
  const std::vector<Row> rows = {
      {"no account service",
       "",
       {R"(id="signInBtn" aria-label="Open account settings")", R"(id="accountAvatar">T<)",
        R"(id="accountChipName">This device only<)", R"(id="accountChipDetail">No account in this build<)",
        std::string(R"(id="accountLine">)") + kAccountNotSetUpText + "<"},
       {"Sign in with Google", "Attach your Tovali account", ">Continue with Google</span>", "Not signed in."}},
      {"an account service",
       "https://account.tovali.invalid",
       {R"(id="signInBtn" aria-label="Sign in with Google")", R"(id="accountAvatar">G<)",
        R"(id="accountChipName">Continue with Google<)", R"(id="accountChipDetail">Attach your Tovali account<)",
        R"(id="accountLine">Not signed in. Stats are from this device only;)"},
       {">This device only<", "No account in this build", kAccountNotSetUpText}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Config config;
    // Only the account address differs between the rows; the other values keep the defaults of
    // Config.
    config.account_base_url = row.account;
    Context ctx = build_app_context(config);
    auto index = AssetServer(ctx).serve("/");
    ASSERT_TRUE(index.ok());
    for (const auto& s : row.shown) EXPECT_NE(index->body.find(s), std::string::npos) << s;
    for (const auto& s : row.not_shown) EXPECT_EQ(index->body.find(s), std::string::npos) << s;
  }
}

// The message check never warns about the product's own hosts; the list
// reaches the scanner from the configuration the app was started with.
TEST(EmbeddedTable, ScannerCarriesTheConfiguredOwnHosts) {
  struct Row {
    std::string site, backend, account, served;
  };
  std::vector<Row> rows = {
      {"https://tovali.invalid", "https://api.tovali.invalid", "https://account.tovali.invalid",
       "tovali.invalid,api.tovali.invalid,account.tovali.invalid"},
      // case, ports and a repeated host
      {"https://Example.ORG:8443/x", "http://127.0.0.1:4567", "https://example.org", "example.org,127.0.0.1"},
      // an IPv6 literal is no plain host and stays out
      {"https://site.example", "http://[::1]:9000", "https://acct.example", "site.example,acct.example"},
      // services not set up
      {"", "", "", ""},
      {"https://site.example", "", "", "site.example"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.served);
    Config config;
    config.product_site_url = row.site;
    config.ai_backend_base_url = row.backend;
    config.account_base_url = row.account;
    EXPECT_EQ(join_hosts(own_web_hosts(config)), row.served);
    Context ctx = build_app_context(config);
    AssetServer server(ctx);
    auto js = server.serve("/link-checks.js");
    ASSERT_TRUE(js.ok());
    EXPECT_NE(js->body.find("\"" + row.served + "\".split(\",\")"), std::string::npos);
    // A placeholder the server did not fill would reach the page as literal text, so none may be
    // left.
    EXPECT_EQ(js->body.find("{{TOVALI_"), std::string::npos);
  }
}

// Failure is an empty optional, not an empty text. Zero bytes of input fail too, since a valid
// stream, even one for an empty text, has at least one byte.
TEST(Brotli, RejectsTruncatedAndGarbageStreams) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  EXPECT_FALSE(brotli_decompress(garbage).has_value());
  EXPECT_FALSE(brotli_decompress(std::span<const unsigned char>()).has_value());
  TestTable t;
  // 300000 equal letters compress to very little, so the output is far larger than both the stream
  // and the hint of 10, and the output buffer has to grow.
  std::string big(300000, 'a');
  t.add("/big", big);
  auto out = brotli_decompress(t.blobs[0], 10);  // a wrong hint only costs a resize
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, big);
}

}  // namespace
}  // namespace tovali::bridge
