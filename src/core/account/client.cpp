/*
 * Sends requests to the account service and turns what comes back into values or into sentences
 * the user can read. A caller gets an AccountService from account_service and passes it to
 * account_request, which returns an Error only when no answer arrived or no address is set;
 * otherwise the reply carries its status, good or bad, for the caller to check. The remaining
 * functions keep no state between calls and serve the sign-in flows: wording a refusal, checking
 * an e-mail address, reading a redirect's query, decoding base64url, and making random bytes and
 * digests.
 */
#include "core/account/client.h"

#include <cstdio>

#include "core/app/app.h"
#include "core/app/config.h"
#include "util/crypto.h"
#include "util/text.h"

namespace tovali {
namespace {

// The network library's words go to the log; the user reads ours. An error
// of no known kind is a sentence of our own already.
std::string transport_words(const Error& e) {
  if (e.code.empty()) return e.message;
  std::fprintf(stderr, "tovali: account service request failed: %s\n", e.message.c_str());
  std::fflush(stderr);
  if (e.code == kHttpNoAnswer)
    return "nothing answered at its address. Check your internet connection, then try again.";
  if (e.code == kHttpNoAddress)
    return "its address could not be found. Check your internet connection, then try again.";
  if (e.code == kHttpTimedOut) return "it did not answer in time. Try again in a minute.";
  if (e.code == kHttpNoSecureLink)
    return "a secure connection could not be made. Check this computer's date and time, then try again.";
  // Any other non-empty code ends here, so a new kind of transport error gets this general advice
  // until it has a branch of its own.
  return "the connection failed. Check your internet connection, then try again.";
}

}  // namespace

AccountService account_service(App& app) {
  // The result refers to the platform's HTTP client but copies the address and key, so it must not
  // outlive that client.
  return AccountService{*app.platform.http, app.config.account_base_url, app.config.account_publishable_key};
}

Result<AccountReply> account_request(const AccountService& service, std::string_view method, const std::string& url,
                                     const std::optional<std::string>& bearer, const std::optional<std::string>& prefer,
                                     const std::optional<Json>& body) {
  // Every account request passes here, so no path can send one to an
  // address the build or the user never set up.
  if (service.base_url.empty()) return fail(kAccountNotSetUpText);
  HttpRequest rq;
  rq.method = method == "GET" ? "GET" : method == "PATCH" ? "PATCH" : "POST";
  rq.url = url;
  rq.timeout = service.timeout;
  rq.max_body_bytes = kAccountMaxBodyBytes;
  rq.headers.emplace_back("apikey", service.publishable_key);
  rq.headers.emplace_back("Content-Type", "application/json");
  if (bearer) rq.headers.emplace_back("Authorization", "Bearer " + *bearer);
  if (prefer) rq.headers.emplace_back("Prefer", *prefer);
  // A POST or PATCH without JSON sends an empty string. JSON passed along with a GET is ignored.
  if (rq.method != "GET") rq.body = body ? to_compact_json(*body) : std::string();

  auto sent = service.http.send(rq);
  if (!sent.ok()) return fail("Could not reach Tovali account service: " + transport_words(sent.error()));
  AccountReply reply{sent->status, Json(nullptr)};
  // An unusable body is not an error: the status still counts, so callers must expect a null body
  // even beside a 200.
  if (sent->body && !sent->body->empty() && is_valid_utf8(*sent->body)) {
    auto parsed = parse_json(*sent->body);
    if (parsed.ok()) reply.body = std::move(parsed).value();
  }
  return reply;
}

std::string sign_in_error_message(std::uint16_t status, const Json& reply) {
  std::optional<std::string> message;
  if (reply.is_object()) {
    // The first key present ends the search, whatever its type: {"msg": 5, "message": "x"} leaves
    // no message, and the general sentence is used.
    for (const char* key : {"msg", "message", "error_description", "error"}) {
      auto it = reply.find(key);
      if (it == reply.end()) continue;
      if (it->is_string()) message = it->get<std::string>();
      break;
    }
  }
  if (status == 400 || status == 401 || status == 403) {
    // Tested before the general rejection, which would otherwise hide the advice. Lower-casing
    // lets "Email not Confirmed" match too.
    if (message && unicode_lower(*message).find("confirm") != std::string::npos)
      return "Please confirm your email first (check your inbox), then sign in.";
    if (message && !message->empty()) return "Sign-in was rejected: " + utf8_prefix(*message, 200);
    return "Sign-in was rejected. Check your email and password.";
  }
  if (status == 429) return "Too many sign-in attempts. Wait a minute and try again.";
  return "Account service error (" + std::to_string(status) + "). Try again shortly.";
}

bool is_valid_email(std::string_view text) {
  std::string t = trim_unicode(text);
  // Both limits count bytes, so a letter outside ASCII counts more than once.
  if (t.size() < 3 || t.size() > 254) return false;
  // Trimming leaves no white space at either end, so any left is inside.
  for (std::size_t i = 0; i < t.size();) {
    // Steps over one whole UTF-8 character by taking in its continuation bytes (10xxxxxx). Testing
    // single bytes would miss white space that is several bytes long.
    std::size_t j = i + 1;
    while (j < t.size() && (static_cast<unsigned char>(t[j]) & 0xC0) == 0x80) ++j;
    if (trim_unicode(t.substr(i, j - i)).empty()) return false;
    i = j;
  }
  std::size_t at = t.find('@');
  if (at == std::string::npos || at == 0) return false;
  std::string_view domain = std::string_view(t).substr(at + 1);
  // The search for a dot comes first because it also proves the domain is not empty: "a@" stops
  // there, before front() and back() would read an empty view.
  return domain.find('.') != std::string_view::npos && domain.front() != '.' && domain.back() != '.';
}

std::string normalize_email(std::string_view text) { return unicode_lower(trim_unicode(text)); }

std::optional<std::string> base64url_decode(std::string_view text) {
  std::size_t eq = text.find('=');
  if (eq != std::string_view::npos) text = text.substr(0, eq);
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  std::string out;
  // Bits gather in acc and leave from the top, eight at a time. For "TWE" the values are 19, 22
  // and 4: after "W" there are 12 bits, 1238 >> 4 gives 77 ("M") and 4 bits stay; after "E" there
  // are 10, which gives 97 ("a") and leaves 2 unused. Older bits may overflow out of acc without
  // harm, as at most the low 12 are still needed.
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = val(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // A single character left over holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  while (true) {
    std::size_t amp = query.find('&');
    // For the last pair amp is npos, and substr then takes all that is left. The first pair with
    // the key wins; "key=" gives an empty string, while a bare "key" is passed over.
    std::string_view pair = query.substr(0, amp);
    std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) {
      std::string value(pair.substr(eq + 1));
      for (char& c : value)
        if (c == '+') c = ' ';
      return value;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

Result<std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // The generator fills the buffer in place. On failure the buffer is discarded, so no caller can
  // go on with its zeros.
  if (!crypto::random_bytes(out.data(), n))
    return fail("The system's random number generator failed, so sign-in cannot start safely. Try again.");
  return out;
}

std::string sha256_bytes(std::string_view data) { return crypto::sha256(data).value_or(std::string()); }

}  // namespace tovali
