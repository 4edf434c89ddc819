#pragma once
// HttpClient over libcurl (built against OpenSSL for TLS), opened on the
// first request. A new easy handle per call, certificate checks on, no
// redirects followed, no signals.

#include <string>
#include <utility>

#include "platform/http_client.h"

namespace tovali {

// libcurl is opened, not linked: it and the dozen libraries it brings (TLS,
// LDAP, SSH, ...) would otherwise be loaded and bound before the window can
// open, in every run, signed in or not.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::string library = kCurlLibrary) : library_(std::move(library)) {}
  Result<HttpResponse> send(const HttpRequest& request) override;

 private:
  std::string library_;
};

// True when `url` may be sent: https://, or http:// to a loopback host.
bool is_sendable_url(std::string_view url);

}  // namespace tovali
