#pragma once
// HttpClient over libcurl (built against OpenSSL for TLS). A new easy handle
// per call, certificate checks on, no redirects followed, no signals.

#include "platform/http_client.h"

namespace tovali {

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient();
  Result<HttpResponse> send(const HttpRequest& request) override;
};

// True when `url` may be sent: https://, or http:// to a loopback host.
bool is_sendable_url(std::string_view url);

}  // namespace tovali
