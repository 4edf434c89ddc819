/*
 * Finds the user's configuration file, reads it under a size limit and turns its JSON into a
 * checked Config. The text passes from load_user_config through load_config_file to parse_config,
 * which lays the file's values over the compiled ones and then checks the combined result. One bad
 * value refuses the whole file, and the caller then gets the compiled values with the reason, so
 * start-up goes on either way. The address helpers also serve other code, which gets origins and
 * loopback answers by the same parsing rules.
 */
#include "core/app/config.h"

#include <array>
#include <functional>

#include "util/dir_fd.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace tovali {
namespace {

// The authority part of an http(s) address, or empty when it is not one.
// Refuses user info and every character that could break out of a quoted
// script string or a policy source list, since these values end up in both.
struct UrlParts {
  // Lower case, without the "://".
  std::string scheme;
  // Lower case host with its port, if one was written; never empty after a successful parse.
  std::string authority;
};

bool parse_url(std::string_view url, UrlParts& out) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' || c == ';' || c == '`' ||
        c == ',')
      return false;
  }
  // `rest` is a view into this string, so it must outlive the parsing below.
  std::string lower = ascii_lower(url);
  std::string_view rest;
  if (lower.starts_with("https://")) {
    out.scheme = "https";
    rest = std::string_view(lower).substr(8);
  } else if (lower.starts_with("http://")) {
    out.scheme = "http";
    rest = std::string_view(lower).substr(7);
  } else {
    return false;
  }
  std::size_t end = rest.find_first_of("/?#");
  // Without a path, query or fragment `end` is npos and the whole rest is taken. An '@' is looked
  // for only in this part, so one in a path is allowed.
  out.authority = std::string(rest.substr(0, end));
  if (out.authority.empty() || out.authority.find('@') != std::string::npos) return false;
  if (out.authority.front() == ':') return false;
  return true;
}

// Drops the port: "localhost:3000" gives "localhost" and "[::1]:8080" gives "[::1]". The bracketed
// form is handled first because its address holds colons itself. Without a closing bracket the
// text comes back whole and so matches no loopback name.
std::string host_of(const std::string& authority) {
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    return close == std::string::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

Result<void> check_service_url(std::string_view key, const std::string& url) {
  if (url.empty()) return ok();  // not set up
  UrlParts parts;
  if (!parse_url(url, parts))
    return fail("Configuration value " + std::string(key) + " must be an absolute https:// address.");
  if (parts.scheme == "http" && !is_loopback_http_url(url))
    return fail("Configuration value " + std::string(key) + " may use http:// only for a loopback address.");
  return ok();
}

// A value that goes into a request header as it is: a line break in it
// would start a header of its own.
Result<void> check_header_text(std::string_view key, const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f)
      return fail("Configuration value " + std::string(key) + " must not hold control characters.");
  return ok();
}

// 127.0.0.0/8 written as four decimal numbers, or "::1": a name could be
// resolved to anywhere.
bool is_loopback_address(std::string_view host) {
  if (host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t at = 0;
  // `<=` lets a trailing dot produce one last empty part, which is refused: for "127.0.0." `at`
  // reaches 8, the size. After a normal last part `at` is size + 1 and the loop ends.
  while (at <= host.size()) {
    std::size_t end = host.find('.', at);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(at, end - at);
    // At most three digits also keeps `n` at 999 or below, so it cannot overflow.
    if (part.empty() || part.size() > 3) return false;
    int n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    if (n > 255) return false;
    ++parts;
    at = end + 1;
  }
  // Short forms fail here: "127.1" has only two parts.
  return parts == 4;
}

// The colon is allowed so that an IPv6 address such as "::1" passes; slashes, spaces and quotes
// are not.
Result<void> check_plain_host(std::string_view key, const std::string& host) {
  if (host.empty()) return fail("Configuration value " + std::string(key) + " must not be empty.");
  for (unsigned char c : host) {
    bool good =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
    if (!good) return fail("Configuration value " + std::string(key) + " must be a plain host name.");
  }
  return ok();
}

}  // namespace

std::string url_origin(std::string_view url) {
  UrlParts parts;
  if (!parse_url(url, parts)) return {};
  return parts.scheme + "://" + parts.authority;
}

bool is_loopback_http_url(std::string_view url) {
  UrlParts parts;
  if (!parse_url(url, parts) || parts.scheme != "http") return false;
  std::string host = host_of(parts.authority);
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

Result<Config> parse_config(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail("The configuration file is not valid JSON: " + parsed.error().message);
  const Json& j = parsed.value();
  if (!j.is_object()) return fail("The configuration file must hold one JSON object.");

  // Starts from the compiled values; a key absent from the file keeps its own.
  Config cfg;
  struct TextKey {
    std::string_view key;
    std::string Config::*field;
    bool service_url;
  };
  // Maps each text key to its field; `service_url` picks the address check in the second loop.
  static const std::array<TextKey, 7> kTextKeys{{
      {"AI_BACKEND_BASE_URL", &Config::ai_backend_base_url, true},
      {"ACCOUNT_BASE_URL", &Config::account_base_url, true},
      {"ACCOUNT_PUBLISHABLE_KEY", &Config::account_publishable_key, false},
      {"PRODUCT_SITE_URL", &Config::product_site_url, true},
      {"SIGN_IN_URL", &Config::sign_in_url, true},
      {"PING_TARGET_ADDRESS", &Config::ping_target_address, false},
      {"AVATAR_IMAGE_DOMAIN", &Config::avatar_image_domain, false},
  }};
  for (const auto& [key, value] : j.items()) {
    if (key == "AI_TIMEOUT_SECS") {
      auto secs = json_to_u64(value);
      if (!secs || secs.value() == 0)
        return fail("Configuration value AI_TIMEOUT_SECS must be a whole number of seconds above 0.");
      cfg.ai_timeout_secs = secs.value();
      continue;
    }
    const TextKey* spec = nullptr;
    for (const auto& k : kTextKeys)
      if (k.key == key) spec = &k;
    // A misspelt key is an error, so it cannot silently leave the compiled value in force.
    if (!spec) return fail("Unknown configuration value " + key + ".");
    auto s = json_to_string(value);
    if (!s) return fail("Configuration value " + key + " must be a text.");
    cfg.*(spec->field) = s.value();
  }
  // Runs after every key is read, because the empty-value rule below depends on ACCOUNT_BASE_URL,
  // which may come later in the file. It also checks compiled values that the file did not
  // replace.
  for (const auto& k : kTextKeys) {
    const std::string& v = cfg.*(k.field);
    if (k.service_url) {
      TOVALI_TRY(check_service_url(k.key, v));
    } else if (k.key == "PING_TARGET_ADDRESS" || k.key == "AVATAR_IMAGE_DOMAIN") {
      TOVALI_TRY(check_plain_host(k.key, v));
    } else {
      TOVALI_TRY(check_header_text(k.key, v));
      if (v.empty() && cfg.has_account_service())
        return fail("Configuration value " + std::string(k.key) + " must not be empty when ACCOUNT_BASE_URL is set.");
    }
  }
  // The compiled value passes the same bound.
  if (cfg.ai_timeout_secs > kMaxAiTimeoutSecs)
    return fail("Configuration value AI_TIMEOUT_SECS must be at most " + std::to_string(kMaxAiTimeoutSecs) +
                " seconds.");
  if (kTestBuild && !is_loopback_address(cfg.ping_target_address))
    return fail(
        "Configuration value PING_TARGET_ADDRESS must be a loopback address (127.0.0.1) in a build with "
        "tests, benchmarks or fuzz targets.");
  return cfg;
}

Result<Config> load_config_file(const std::filesystem::path& path) {
  // One open, and the limit counts the bytes read from it: a size looked up
  // first could belong to another file by the time it is read, and some
  // files (in /proc, say) report no size at all.
  const std::string shown = path_to_text(path);
  auto file = open_path_for_reading(path);
  if (!file.ok() || !file->seen().regular) return fail("The configuration file " + shown + " is not a readable file.");
  std::string text;
  char buf[16 * 1024];
  for (;;) {
    auto n = read_some(*file, buf, sizeof buf);
    if (!n.ok()) return fail("Could not read the configuration file " + shown + ".");
    if (*n == 0) break;
    text.append(buf, *n);
    // Checked after each piece, so memory use passes the limit by at most one buffer; a file of
    // exactly the limit is accepted.
    if (text.size() > kMaxConfigFileBytes) return fail("The configuration file " + shown + " is too large.");
  }
  return parse_config(text);
}

// An empty or relative XDG_CONFIG_HOME is passed over in favour of HOME, so the result never
// depends on the working directory. With only HOME=/home/user it is
// /home/user/.config/tovali/config.json; with neither variable usable there is no path.
std::optional<std::filesystem::path> user_config_path(const Env& env) {
  std::filesystem::path base;
  if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = env.get("HOME"); home && !home->empty() && std::filesystem::path(*home).is_absolute()) {
    base = std::filesystem::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "tovali" / "config.json";
}

namespace {

// Never fails: a refused file yields a fresh Config, with none of the file's values, plus a log
// line and the reason.
LoadedConfig load_config_or_compiled(const std::filesystem::path& path) {
  auto loaded = load_config_file(path);
  if (loaded.ok()) return {std::move(loaded).value(), std::nullopt, std::nullopt};
  const std::string shown = path_to_text(path);
  std::string line =
      "Ignoring the configuration file " + shown + " and starting on the built-in values: " + loaded.error().message;
  // One line in the log, whatever the reason's text holds.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return {Config{}, std::move(line), IgnoredConfig{shown, loaded.error().message}};
}

}  // namespace

LoadedConfig load_user_config(const Env& env) {
  auto path = user_config_path(env);
  if (!path) return {};
  // Having no file is the normal case and is not reported; only a path with something at it can
  // produce the ignored-file message.
  if (nothing_at(*path)) return {};
  return load_config_or_compiled(*path);
}

}  // namespace tovali
