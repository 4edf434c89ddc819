#pragma once
// Outgoing HTTP(S) requests. One call is one request on a fresh connection;
// nothing is kept between calls. Used by the account client and the AI
// requests; the Linux form is libcurl over OpenSSL.
//
// Only https:// addresses are sent, plus http:// to a loopback host
// (127.0.0.1, localhost, [::1]) for local stubs; any other address fails
// before anything leaves the machine. Redirects are not followed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tovali {

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "PATCH", ...
  std::string url;
  // Sent in this order, after the client's own Host line.
  std::vector<std::pair<std::string, std::string>> headers;
  // None: no body at all. A POST or PATCH without one sends an empty body.
  std::optional<std::string> body;
  // The whole call, from connecting to the last byte of the reply.
  std::chrono::milliseconds timeout{15000};
  // A longer reply body is not read (see HttpResponse::body).
  std::size_t max_body_bytes = 10 * 1024 * 1024;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // The reply body; none when it could not be read whole (longer than the
  // cap, the connection failed or the time limit passed after the status
  // line). The status is real either way.
  std::optional<std::string> body;
  // Why the body is missing, for diagnostics; empty when it was read.
  std::string body_error;
};

// Blocks the calling thread for at most the request's timeout. Safe to call
// from many threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Any status is a response, 4xx and 5xx included. An error means no
  // status arrived (refused address, no connection, name resolution, TLS,
  // time limit before the status line); its message is the client's own
  // description of the failure, its code one of the kHttp* kinds below when
  // the connection was tried.
  [[nodiscard]] virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// Kinds of a failed connection, for a sentence in the user's words.
inline constexpr const char* kHttpNoAnswer = "http-no-answer";
inline constexpr const char* kHttpNoAddress = "http-no-address";
inline constexpr const char* kHttpTimedOut = "http-timed-out";
inline constexpr const char* kHttpNoSecureLink = "http-no-secure-link";
inline constexpr const char* kHttpOtherFailure = "http-other";

// Used where a host provides no HTTP client: every call fails.
class UnavailableHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest&) override { return fail("no network client is available"); }
};

}  // namespace tovali
