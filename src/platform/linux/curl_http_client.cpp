/*
 * Sends one HTTP request per call through a libcurl that is loaded at run time. `send` first
 * checks the address, then takes the function table of its library from a process-wide cache, sets
 * up a fresh handle and runs the transfer on the calling thread. The reply body gathers in a
 * capped sink local to that call. The outcome turns on whether a status arrived: with one the
 * caller gets a response, even if the body was lost; without one it gets an error tagged with the
 * kind of failure.
 */
#include "platform/linux/curl_http_client.h"

#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/shared_library.h"
#include "util/text.h"

namespace tovali {
namespace {

struct BodySink {
  std::string data;
  std::size_t cap = 0;
  bool overflow = false;
};

// libcurl calls this for each piece of the body as it arrives, and any return other than `n` fails
// the transfer. A body of exactly the cap passes: with a cap of 10 and 8 bytes held, 2 more are
// kept, while 3 more set `overflow`, which lets `send` name the reason.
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

struct CurlApi {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
};

// When `error` is not empty, `api` may hold null pointers or a library that was not set up, so it
// must not be called.
struct Opened {
  CurlApi api;
  std::string error;
};

Opened open_curl(const std::string& library) {
  Opened o;
  std::string why;
  void* lib = open_shared_library(library, why);
  if (!lib) {
    o.error = "the network library could not be loaded: " + why;
    return o;
  }
  CurlApi& api = o.api;
  bool all = bind_symbol(lib, "curl_global_init", api.global_init) &&
             bind_symbol(lib, "curl_easy_init", api.easy_init) &&
             bind_symbol(lib, "curl_easy_setopt", api.easy_setopt) &&
             bind_symbol(lib, "curl_easy_perform", api.easy_perform) &&
             bind_symbol(lib, "curl_easy_getinfo", api.easy_getinfo) &&
             bind_symbol(lib, "curl_easy_cleanup", api.easy_cleanup) &&
             bind_symbol(lib, "curl_easy_strerror", api.easy_strerror) &&
             bind_symbol(lib, "curl_slist_append", api.slist_append) &&
             bind_symbol(lib, "curl_slist_free_all", api.slist_free_all);
  // Binding stops at the first missing symbol and leaves the later pointers null, so global_init
  // may be called only once all were found.
  if (!all) o.error = "the network library " + library + " lacks a function this program calls";
  else if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) o.error = "the network library could not be set up";
  return o;
}

// Each library is opened once, at its first request, and kept for the life
// of the process (a failure too: it is said again at each request).
Result<const CurlApi*> curl_api(const std::string& library) {
  static std::mutex lock;
  static std::map<std::string, Opened, std::less<>> opened;
  // Held while the library is opened too, so simultaneous first requests load and set it up just
  // once.
  std::lock_guard<std::mutex> hold(lock);
  auto at = opened.find(library);
  if (at == opened.end()) at = opened.emplace(library, open_curl(library)).first;
  if (!at->second.error.empty()) return fail(at->second.error, kHttpOtherFailure);
  // Map nodes stay put on insertion and no entry is erased, so the pointer remains valid after the
  // lock is released.
  return &at->second.api;
}

// Carries the table because the cleanup function is known only at run time.
struct EasyDeleter {
  const CurlApi* api;
  void operator()(CURL* c) const { api->easy_cleanup(c); }
};
struct ListDeleter {
  const CurlApi* api;
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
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
  // Text before an '@' is user info, not the host: `localhost:1@other` would be read below as
  // `localhost` although the request would go to `other`.
  if (authority.find('@') != std::string_view::npos) return false;
  // The brackets keep the colons of an IPv6 host apart from the one before the port: `[::1]:8080`
  // gives `[::1]`, and `localhost:8080` gives `localhost`. Without a closing bracket, npos + 1
  // wraps to 0, the host is empty and the address is refused.
  std::string_view host = authority.starts_with("[") ? authority.substr(0, authority.find(']') + 1)
                                                     : authority.substr(0, authority.find(':'));
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

Result<HttpResponse> CurlHttpClient::send(const HttpRequest& rq) {
  if (!is_sendable_url(rq.url)) return fail("refused to send to an address that is neither https:// nor loopback");
  TOVALI_TRY_ASSIGN(const CurlApi* api, curl_api(library_));
  std::unique_ptr<CURL, EasyDeleter> easy(api->easy_init(), EasyDeleter{api});
  if (!easy) return fail("could not create an HTTP handle");
  CURL* c = easy.get();

  char errbuf[CURL_ERROR_SIZE] = {0};
  BodySink sink;
  sink.cap = rq.max_body_bytes;

  api->easy_setopt(c, CURLOPT_URL, rq.url.c_str());
  api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which does not mix with several threads
  // sending at once.
  api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(rq.timeout.count()));
  api->easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  api->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  api->easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Local stubs are never reached through a proxy from the environment.
  api->easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");

  // POSTFIELDS is not copied: the body must outlive the transfer.
  const std::string body = rq.body ? *rq.body : std::string();
  if (rq.method == "GET") {
    api->easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // This option changes only the method word. The POST setting below is what makes libcurl send
    // a body, so a PATCH goes out as a POST under another name.
    if (rq.method != "POST") api->easy_setopt(c, CURLOPT_CUSTOMREQUEST, rq.method.c_str());
    api->easy_setopt(c, CURLOPT_POST, 1L);
    // The explicit size lets a body with zero bytes inside go out whole instead of ending at the
    // first one.
    api->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    api->easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  }

  curl_slist* raw = nullptr;
  for (const auto& [name, value] : rq.headers) raw = api->slist_append(raw, (name + ": " + value).c_str());
  // No "Expect: 100-continue" round trip for larger bodies.
  raw = api->slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, ListDeleter> headers(raw, ListDeleter{api});
  api->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = api->easy_perform(c);
  // Stays 0 when no status line came, which is how a failed request is told from a lost body
  // below.
  long status = 0;
  api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  if (rc == CURLE_OK) return HttpResponse{static_cast<std::uint16_t>(status), std::move(sink.data), {}};
  // The buffer holds the more specific text but can be empty, in which case the general text for
  // the code is used.
  std::string why = errbuf[0] ? std::string(errbuf) : std::string(api->easy_strerror(rc));
  if (status > 0 && status <= 0xffff) {
    // The status line arrived; only the body was lost.
    HttpResponse r{static_cast<std::uint16_t>(status), std::nullopt, {}};
    r.body_error = sink.overflow ? "reply body larger than " + std::to_string(sink.cap) + " bytes" : why;
    return r;
  }
  return fail(why, transport_kind(rc));
}

}  // namespace tovali
