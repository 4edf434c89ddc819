#pragma once
// The page files, embedded brotli-compressed at build time, and the rules
// for serving them to the host's own origin.
//
// A request path is cut at "?"/"#", loses one trailing "/", is
// percent-decoded and looked up as itself, with ".html", with
// "/index.html", and finally as "index.html" — so every path of the app
// origin answers with some page and nothing is ever read from the file
// system. Every request decompresses its entry again; there is no cache.
// An HTML answer carries the policy with the injected script's hash, and
// the injected script itself, inline, at the top of <head>. In a build
// without an account service its account chip and line say so already.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/bridge/context.h"
#include "util/result.h"

namespace tovali::bridge {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html"
  const unsigned char* data;
  std::size_t size;        // compressed
  std::size_t plain_size;  // decompressed
};

// The generated table of the six page files.
std::span<const EmbeddedAsset> embedded_assets();

// A decompressed page larger than this is not ours.
inline constexpr std::size_t kMaxPlainAssetBytes = 16 * 1024 * 1024;

// Decompresses one brotli stream; none when it does not decompress.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data, std::size_t size_hint = 0);

// The plain bytes of the entry with exactly `key`, or none.
std::optional<std::string> get_embedded_asset(std::span<const EmbeddedAsset> table, std::string_view key);

// Steps 1 to 3 of the lookup: the path without query, fragment, one
// trailing "/" and leading "/", percent-decoded ("index.html" when empty).
std::string normalize_asset_path(std::string_view request_path);
// The four lookup keys of a normalised path, in order.
std::vector<std::string> asset_lookup_keys(std::string_view normalized);

struct AssetResponse {
  int status = 200;
  std::string key;   // the table key that answered
  std::string mime;  // "text/html", "text/javascript", ...
  std::string csp;   // Content-Security-Policy header; empty when none
  std::string body;
};

// Placeholders in page files replaced when served, from the context's
// configuration: the backend origin, the version, the product's web site,
// its sign-in page, the product's own web hosts (comma-separated) and the
// score from which a file counts as high risk, so the page marks exactly the
// files the native side holds and notifies about.
inline constexpr std::string_view kBackendPlaceholder = "{{TOVALI_AI_BACKEND_BASE_URL}}";
inline constexpr std::string_view kVersionPlaceholder = "{{TOVALI_APP_VERSION}}";
inline constexpr std::string_view kSiteUrlPlaceholder = "{{TOVALI_SITE_URL}}";
inline constexpr std::string_view kSignInUrlPlaceholder = "{{TOVALI_SIGN_IN_URL}}";
inline constexpr std::string_view kOwnHostsPlaceholder = "{{TOVALI_OWN_HOSTS}}";
inline constexpr std::string_view kHighRiskPlaceholder = "{{TOVALI_HIGH_RISK_SCORE}}";
// "on" when the build has an account service, else empty, so the page
// offers sign-in only where it can work.
inline constexpr std::string_view kAccountServicePlaceholder = "{{TOVALI_ACCOUNT_SERVICE}}";

class AssetServer {
 public:
  explicit AssetServer(const Context& context, std::span<const EmbeddedAsset> table = embedded_assets());
  // Serves one request path; the error names the path when nothing matched.
  [[nodiscard]] Result<AssetResponse> serve(std::string_view request_path) const;
  // The policy an HTML page is served with.
  std::string html_policy() const;

 private:
  const Context& ctx_;
  std::span<const EmbeddedAsset> table_;
};

std::string mime_type_for(std::string_view key);

}  // namespace tovali::bridge
