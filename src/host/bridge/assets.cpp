/*
 * Answers a request path with an embedded page file, unpacked and adapted to the build's
 * configuration. `AssetServer::serve` normalises the path, tries the lookup keys in order and
 * takes the first entry that decompresses. Text files then get their placeholders filled in, and
 * HTML files also get the account markup, the bridge script and a policy. The order of these edits
 * matters, because the policy carries a hash of the script's exact bytes.
 */
#include "host/bridge/assets.h"

#include <brotli/decode.h>

#include "core/shield/scan/scanner.h"
#include "host/bridge/bridge_script.h"
#include "host/bridge/csp.h"
#include "util/text.h"

namespace tovali::bridge {

namespace {

// A `%` without two hex digits after it is kept as it stands: `a%20b` becomes `a b`, while `50%`
// and `%zz` come out unchanged. The UTF-8 repair runs on the finished string, since one character
// may be spread over several escapes.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return utf8_lossy(out);
}

// The search goes on behind the inserted text, so a replacement that contains `from` isn't
// expanded again. `from` must not be empty, as an empty string matches at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Puts the injected script right after the opening <head> tag, so it runs
// before every script of the page; a page without <head> gets it first.
std::string with_bridge_script(const std::string& html) {
  std::string tag = "<script>" + std::string(bridge_script()) + "</script>";
  std::string lower = ascii_lower(html);
  std::size_t head = lower.find("<head");
  // The character after `<head` must end the tag name, otherwise `<header>` would match. Lowering
  // ASCII letters keeps the length, so a position found in `lower` also holds in `html`.
  while (head != std::string::npos) {
    char next = head + 5 < lower.size() ? lower[head + 5] : '\0';
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') break;
    head = lower.find("<head", head + 5);
  }
  if (head != std::string::npos) {
    std::size_t close = html.find('>', head);
    if (close != std::string::npos) return html.substr(0, close + 1) + tag + html.substr(close + 1);
  }
  return tag + html;
}

// The account offer as the markup draws it (a build with an account
// service), and as a build without one: the first frame, before the page's
// scripts have run, then already offers no sign-in that cannot work.
struct MarkupSwap {
  std::string_view from, to;
};
// Each `from` has to match the page's markup byte for byte, attribute order included; one that
// doesn't match changes nothing, so edit the page and this table together.
constexpr MarkupSwap kNoAccountMarkup[] = {
    {R"(id="signInBtn" aria-label="Sign in with Google")", R"(id="signInBtn" aria-label="Open account settings")"},
    {R"(id="accountAvatar">G<)", R"(id="accountAvatar">T<)"},
    {R"(id="accountChipName">Continue with Google<)", R"(id="accountChipName">This device only<)"},
    {R"(id="accountChipDetail">Attach your Tovali account<)", R"(id="accountChipDetail">No account in this build<)"},
};

void mark_no_account(std::string& html) {
  for (const MarkupSwap& swap : kNoAccountMarkup) replace_all(html, swap.from, swap.to);
  const std::string_view line = R"(id="accountLine">)";
  // Replaces what stands between the tag's `>` and the next `<`, whatever the page has there;
  // without either marker the page stays as it is.
  if (auto at = html.find(line); at != std::string::npos) {
    at += line.size();
    if (auto end = html.find('<', at); end != std::string::npos) html.replace(at, end - at, kAccountNotSetUpText);
  }
}

}  // namespace

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data, std::size_t size_hint) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  // A correct hint lets the output fit without growing. With no usable hint the buffer starts at
  // 64 KiB and doubles to 128 KiB, 256 KiB and so on, up to the limit.
  out.resize(size_hint > 0 && size_hint <= kMaxPlainAssetBytes ? size_hint : 64 * 1024);
  std::size_t avail_in = data.size();
  const std::uint8_t* next_in = data.data();
  std::size_t total = 0;
  std::optional<std::string> result;
  for (;;) {
    if (total == out.size()) {
      // A full buffer at the limit ends the loop with no result, which bounds the memory one entry
      // can take.
      if (out.size() >= kMaxPlainAssetBytes) break;
      out.resize(std::min(out.size() * 2, kMaxPlainAssetBytes));
    }
    std::size_t avail_out = out.size() - total;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + total);
    BrotliDecoderResult r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    total = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes left over after the end of the stream count as a failure too, so the result stays
      // empty.
      if (avail_in == 0) {
        out.resize(total);
        result = std::move(out);
      }
      break;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR) break;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break;  // truncated stream
  }
  BrotliDecoderDestroyInstance(st);
  return result;
}

// An entry that fails to decompress gives the same empty result as a missing key, so `serve` moves
// on to its next key in both cases.
std::optional<std::string> get_embedded_asset(std::span<const EmbeddedAsset> table, std::string_view key) {
  for (const auto& a : table) {
    if (a.key == key) return brotli_decompress({a.data, a.size}, a.plain_size);
  }
  return std::nullopt;
}

// The cut comes before the decoding, so an escaped `%3F` stays part of the name instead of
// starting a query. `/a/?x=1` becomes `a`, and `/` becomes `index.html`.
std::string normalize_asset_path(std::string_view path) {
  std::size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

// For `help` the keys are `/help`, `/help.html`, `/help/index.html` and `/index.html`. The exact
// name must come first and the start page last, or the start page would answer for files that
// exist.
std::vector<std::string> asset_lookup_keys(std::string_view normalized) {
  std::string p(normalized);
  return {"/" + p, "/" + p + ".html", "/" + p + "/index.html", "/index.html"};
}

std::string mime_type_for(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  if (key.ends_with(".svg")) return "image/svg+xml";
  if (key.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

// Keeps a reference to the context and a view of the table, so both must outlive the server.
AssetServer::AssetServer(const Context& context, std::span<const EmbeddedAsset> table) : ctx_(context), table_(table) {}

std::string AssetServer::html_policy() const {
  // The page's own inline-script list is empty: it has no inline script.
  return policy_with_script_sources(ctx_.csp, ctx_.global_script_hashes);
}

Result<AssetResponse> AssetServer::serve(std::string_view request_path) const {
  std::string path = normalize_asset_path(request_path);
  for (const std::string& key : asset_lookup_keys(path)) {
    auto bytes = get_embedded_asset(table_, key);
    if (!bytes) continue;
    AssetResponse resp;
    resp.key = key;
    // The type follows the key that answered, not the requested name: a missing `/x.png` that
    // falls back to the start page is sent as `text/html`.
    resp.mime = mime_type_for(key);
    bool text = key.ends_with(".html") || key.ends_with(".js") || key.ends_with(".css");
    if (text) {
      // Only text takes this path; UTF-8 repair and replacement would damage the bytes of an
      // image.
      resp.body = utf8_lossy(*bytes);
      replace_all(resp.body, kBackendPlaceholder, ctx_.config.ai_backend_base_url);
      replace_all(resp.body, kVersionPlaceholder, ctx_.package.version);
      replace_all(resp.body, kSiteUrlPlaceholder, ctx_.config.product_site_url);
      replace_all(resp.body, kSignInUrlPlaceholder, ctx_.config.sign_in_url);
      replace_all(resp.body, kOwnHostsPlaceholder, join_hosts(own_web_hosts(ctx_.config)));
      replace_all(resp.body, kHighRiskPlaceholder, std::to_string(kHighRiskScore));
      replace_all(resp.body, kAccountServicePlaceholder, ctx_.config.has_account_service() ? "on" : "");
    } else {
      resp.body = std::move(*bytes);
    }
    if (key.ends_with(".html")) {
      if (!ctx_.config.has_account_service()) mark_no_account(resp.body);
      // The script goes in after all replacements, so none of them can alter its text and break
      // the match with the hash in the policy.
      if (ctx_.inject_bridge) resp.body = with_bridge_script(resp.body);
      resp.csp = html_policy();
    }
    return resp;
  }
  return fail("asset not found: " + path, error_code::kAssetNotFound);
}

}  // namespace tovali::bridge
