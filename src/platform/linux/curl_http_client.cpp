#include "platform/linux/curl_http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "util/text.h"

namespace tovali {
namespace {

struct BodySink {
  std::string data;
  std::size_t cap = 0;
  bool overflow = false;
};

std::size_t on_body(char* ptr, std::size_t size, std::size_t nmemb, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  std::size_t n = size * nmemb;
  if (sink->data.size() + n > sink->cap) {
    sink->overflow = true;
    return 0;  // aborts the transfer
  }
  sink->data.append(ptr, n);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The kind of a failure before any status, as the caller words it.
const char* transport_kind(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return kHttpNoAnswer;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kHttpNoAddress;
    case CURLE_OPERATION_TIMEDOUT: return kHttpTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return kHttpNoSecureLink;
    default: return kHttpOtherFailure;
  }
}

}  // namespace

bool is_sendable_url(std::string_view url) {
  std::string lower = ascii_lower(url);
  if (lower.starts_with("https://")) return true;
  if (!lower.starts_with("http://")) return false;
  std::string_view rest = std::string_view(lower).substr(7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority.starts_with("[") ? authority.substr(0, authority.find(']') + 1)
                                                     : authority.substr(0, authority.find(':'));
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

CurlHttpClient::CurlHttpClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpResponse> CurlHttpClient::send(const HttpRequest& rq) {
  if (!is_sendable_url(rq.url)) return fail("refused to send to an address that is neither https:// nor loopback");
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("could not create an HTTP handle");
  CURL* c = easy.get();

  char errbuf[CURL_ERROR_SIZE] = {0};
  BodySink sink;
  sink.cap = rq.max_body_bytes;

  curl_easy_setopt(c, CURLOPT_URL, rq.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(rq.timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Local stubs are never reached through a proxy from the environment.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");

  // POSTFIELDS is not copied: the body must outlive the transfer.
  const std::string body = rq.body ? *rq.body : std::string();
  if (rq.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (rq.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, rq.method.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  }

  curl_slist* raw = nullptr;
  for (const auto& [name, value] : rq.headers) raw = curl_slist_append(raw, (name + ": " + value).c_str());
  // No "Expect: 100-continue" round trip for larger bodies.
  raw = curl_slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  if (rc == CURLE_OK) return HttpResponse{static_cast<std::uint16_t>(status), std::move(sink.data), {}};
  std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (status > 0 && status <= 0xffff) {
    // The status line arrived; only the body was lost.
    HttpResponse r{static_cast<std::uint16_t>(status), std::nullopt, {}};
    r.body_error = sink.overflow ? "reply body larger than " + std::to_string(sink.cap) + " bytes" : why;
    return r;
  }
  return fail(why, transport_kind(rc));
}

}  // namespace tovali
