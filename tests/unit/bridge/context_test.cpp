/*
 * Checks the values a Context is built with, the content security policy around them and the
 * configuration parser that supplies them. One test follows a backend address from JSON text
 * through parse_config, build_app_context and AssetServer into the served script and policy, and
 * requires agreement at both ends. The others compare results with texts written out in full, so
 * the wording of an error message is part of what is checked.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/app/config.h"
#include "host/bridge/assets.h"
#include "host/bridge/context.h"
#include "host/bridge/csp.h"

namespace tovali::bridge {
namespace {

// Returns the sources of one directive in order, or an empty list when the policy lacks it. The
// name becomes part of a regular expression, so it must hold no special characters; the hyphen in
// connect-src is plain there.
std::vector<std::string> directive_sources(const std::string& policy, const std::string& name) {
  // The directive has to start the policy or follow "; ", and a blank has to follow its name, so
  // script-src does not match script-src-elem. The second group runs up to the next semicolon.
  std::regex re("(^|; )" + name + " ([^;]*)");
  std::smatch m;
  if (!std::regex_search(policy, m, re)) return {};
  std::vector<std::string> out;
  std::string list = m[2];
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find(' ', pos);
    if (end == std::string::npos) end = list.size();
    out.push_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

TEST(Context, CompiledInValues) {
  Context ctx = build_app_context(Config{.ai_backend_base_url = "https://api.tovali.invalid"});
  EXPECT_EQ(ctx.identifier, "com.tovaliapp.tovali");
  EXPECT_EQ(ctx.package.version, kAppVersion);
  EXPECT_EQ(ctx.package.version, kAppVersion);
  // The escaped bytes are the UTF-8 form of an em dash, so the check does not depend on how the
  // source file is encoded.
  EXPECT_EQ(ctx.package.description, "Tovali \xE2\x80\x94 warns you before you pay, click, or open something risky");
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.title, "Tovali");
  EXPECT_EQ(ctx.window.width, 1120);
  EXPECT_EQ(ctx.window.height, 780);
  EXPECT_EQ(ctx.window.min_width, 860);
  EXPECT_EQ(ctx.window.min_height, 600);
  EXPECT_TRUE(ctx.window.center);
  EXPECT_FALSE(ctx.window.visible);
  // The context's own policy has no script hash. That is added to the policy an AssetServer sends
  // with a page, so the two differ while the bridge is on.
  EXPECT_EQ(ctx.csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
            "https://*.googleusercontent.com; connect-src 'self' https://api.tovali.invalid");
}

// The backend address has one source: the policy's connect rule, the
// page's BACKEND and the native client's base address must agree for
// every configuration, not only the default one.
TEST(Context, BackendOriginAgreesEverywhere) {
  // The second address has capitals, a port, a path and a closing slash, the forms in which two
  // copies of an address would most easily drift apart. The empty one stands for no backend.
  std::vector<std::string> backends = {"https://api.tovali.invalid", "https://AI.Example.invalid:8443/v1/",
                                       "http://127.0.0.1:45123", "http://localhost:9/base", ""};
  for (const auto& backend : backends) {
    SCOPED_TRACE(backend);
    // The address is pasted into the JSON unescaped, which works because none of them holds a
    // quote or a backslash.
    auto cfg = parse_config("{\"AI_BACKEND_BASE_URL\":\"" + backend + "\"}");
    ASSERT_TRUE(cfg.ok()) << cfg;
    Context ctx = build_app_context(*cfg);
    AssetServer server(ctx);
    auto app = server.serve("/app.js");
    ASSERT_TRUE(app.ok());
    std::smatch m;
    // The match keeps iterators into app->body, so app must stay alive while m is read.
    ASSERT_TRUE(std::regex_search(app->body, m, std::regex("BACKEND = \"([^\"]*)\""))) << "app.js names no BACKEND";
    std::string page_backend = m[1];
    const std::string& native_backend = ctx.config.ai_backend_base_url;
    EXPECT_EQ(page_backend, native_backend);
    auto index = server.serve("/");
    ASSERT_TRUE(index.ok());
    auto connect = directive_sources(index->csp, "connect-src");
    std::vector<std::string> want = {"'self'"};
    if (!native_backend.empty()) want.push_back(url_origin(native_backend));
    EXPECT_EQ(connect, want);
    EXPECT_EQ(url_origin(page_backend), url_origin(native_backend));
  }
}

TEST(Csp, ScriptHashSource) {
  // SHA-256 of the empty text, a published test vector.
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // One quote, 7 characters for "sha256-", 44 base64 characters for the 32 bytes of the hash and a
  // closing quote make 53.
  EXPECT_EQ(script_hash_source("alert(1)").size(), 53u);
}

// Once script-src exists, browsers no longer use default-src for scripts. A policy without it
// therefore gains one that names 'self' beside the hash, or the page's own files would be blocked.
// With nothing to add, no directive is created. The rows also show that directives are trimmed and
// joined again with "; ".
TEST(Csp, AppendsToScriptSrcOnly) {
  struct Row {
    std::string policy;
    std::vector<std::string> extra;
    std::string want;
  };
  std::vector<Row> rows = {
      {"default-src 'self'; script-src 'self'", {"'sha256-a'"}, "default-src 'self'; script-src 'self' 'sha256-a'"},
      {"  script-src 'self' ;style-src 'self'  ", {"'h1'", "'h2'"}, "script-src 'self' 'h1' 'h2'; style-src 'self'"},
      {"default-src 'self'", {"'h'"}, "default-src 'self'; script-src 'self' 'h'"},
      {"default-src 'self'", {}, "default-src 'self'"},
      {"script-src-elem x; script-src y", {"'h'"}, "script-src-elem x; script-src y 'h'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.policy);
    EXPECT_EQ(policy_with_script_sources(row.policy, row.extra), row.want);
  }
}

TEST(ConfigFile, ParsingRules) {
  struct Row {
    std::string text;
    std::string error;  // empty: accepted
  };
  // An address ends up inside a quoted text in a script and inside the policy, so the rows with a
  // quote or a semicolon must fail: either character could end its surroundings and begin new code
  // or a new directive. The host 127.0.0.1.example.invalid only begins like a loopback address and
  // is an ordinary name, so plain http is refused for it.
  std::vector<Row> rows = {
      {"{}", ""},
      {R"({"AI_BACKEND_BASE_URL":"http://127.0.0.1:8080","ACCOUNT_BASE_URL":"http://[::1]:9","ACCOUNT_PUBLISHABLE_KEY":"k","AI_TIMEOUT_SECS":5})",
       ""},
      // "" is a service that is not set up; the key matters only with a service.
      {R"({"AI_BACKEND_BASE_URL":"","ACCOUNT_BASE_URL":"","ACCOUNT_PUBLISHABLE_KEY":"","PRODUCT_SITE_URL":"","SIGN_IN_URL":""})",
       ""},
      {R"({"ACCOUNT_BASE_URL":"https://account.example"})",
       "Configuration value ACCOUNT_PUBLISHABLE_KEY must not be empty when ACCOUNT_BASE_URL is set."},
      {R"({"PING_TARGET_ADDRESS":""})", "Configuration value PING_TARGET_ADDRESS must not be empty."},
      {R"({"PING_TARGET_ADDRESS":"127.0.0.1","AVATAR_IMAGE_DOMAIN":"example.invalid"})", ""},
      {R"({"SOMETHING":"x"})", "Unknown configuration value SOMETHING."},
      {R"({"AI_BACKEND_BASE_URL":5})", "Configuration value AI_BACKEND_BASE_URL must be a text."},
      {R"({"AI_BACKEND_BASE_URL":"http://example.invalid"})",
       "Configuration value AI_BACKEND_BASE_URL may use http:// only for a loopback address."},
      {R"({"AI_BACKEND_BASE_URL":"http://127.0.0.1.example.invalid"})",
       "Configuration value AI_BACKEND_BASE_URL may use http:// only for a loopback address."},
      {R"({"ACCOUNT_BASE_URL":"ftp://x"})",
       "Configuration value ACCOUNT_BASE_URL must be an absolute https:// address."},
      {R"({"AI_BACKEND_BASE_URL":"https://a.invalid\"; alert(1); \""})",
       "Configuration value AI_BACKEND_BASE_URL must be an absolute https:// address."},
      {R"({"AI_BACKEND_BASE_URL":"https://a.invalid; script-src *"})",
       "Configuration value AI_BACKEND_BASE_URL must be an absolute https:// address."},
      {R"({"PRODUCT_SITE_URL":"https://user@evil.invalid"})",
       "Configuration value PRODUCT_SITE_URL must be an absolute https:// address."},
      {R"({"AVATAR_IMAGE_DOMAIN":"x.invalid; default-src *"})",
       "Configuration value AVATAR_IMAGE_DOMAIN must be a plain host name."},
      {R"({"AI_TIMEOUT_SECS":0})", "Configuration value AI_TIMEOUT_SECS must be a whole number of seconds above 0."},
      {R"({"AI_TIMEOUT_SECS":"40"})", "Configuration value AI_TIMEOUT_SECS must be a whole number of seconds above 0."},
      {R"({"ACCOUNT_BASE_URL":"https://account.example","ACCOUNT_PUBLISHABLE_KEY":""})",
       "Configuration value ACCOUNT_PUBLISHABLE_KEY must not be empty when ACCOUNT_BASE_URL is set."},
      {"[]", "The configuration file must hold one JSON object."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = parse_config(row.text);
    if (row.error.empty()) {
      EXPECT_TRUE(r.ok()) << r;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, row.error);
    }
  }
  // Many JSON parsers silently keep one of two equal keys; here a repeated key is an error, even
  // though both values are valid on their own.
  auto twice = parse_config(R"({"AI_TIMEOUT_SECS":5,"AI_TIMEOUT_SECS":6})");
  EXPECT_FALSE(twice.ok());
  auto cfg = parse_config(R"({"AI_BACKEND_BASE_URL":"http://127.0.0.1:8080","AI_TIMEOUT_SECS":5})");
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->ai_backend_base_url, "http://127.0.0.1:8080");
  EXPECT_EQ(cfg->ai_timeout_secs, 5u);
  // A key the file leaves out keeps the default of Config.
  EXPECT_EQ(cfg->account_base_url, Config{}.account_base_url);
}

// The origin is scheme, host and port, in lower case and without path, query or fragment. The
// app's own scheme and an address without a host give an empty text instead of an error.
TEST(ConfigFile, UrlOrigin) {
  EXPECT_EQ(url_origin("https://API.tovali.invalid/path?q#f"), "https://api.tovali.invalid");
  EXPECT_EQ(url_origin("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(url_origin("tovali://app/"), "");
  EXPECT_EQ(url_origin("https://"), "");
  // Two things must hold: the scheme is http and the whole host is a loopback one. The https
  // address fails the first, and localhost.evil.invalid, which only begins with a loopback name,
  // fails the second.
  EXPECT_TRUE(is_loopback_http_url("http://[::1]:80/x"));
  EXPECT_FALSE(is_loopback_http_url("https://127.0.0.1"));
  EXPECT_FALSE(is_loopback_http_url("http://localhost.evil.invalid"));
}

}  // namespace
}  // namespace tovali::bridge
