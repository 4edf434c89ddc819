#pragma once
// An App wired to the stub account service through the real libcurl client,
// with a recording wrapper that keeps every request exactly as the client
// was asked to send it (header order included).

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "core/account/account.h"
#include "core/app/app.h"
#include "core/wiring/make_app.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_event_sink.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/linux/curl_http_client.h"
#include "platform/linux/loopback_listener.h"
#include "stub/stub_account_service.h"
#include "support/call.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace tovali::account_test {

class RecordingHttp final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& rq) override {
    {
      std::lock_guard lock(mu_);
      sent_.push_back(rq);
    }
    return real_.send(rq);
  }
  std::vector<HttpRequest> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    sent_.clear();
  }

 private:
  CurlHttpClient real_;
  std::mutex mu_;
  std::vector<HttpRequest> sent_;
};

inline constexpr std::int64_t kNow = 1700000000;
inline constexpr const char* kKey = "sb_publishable_0123456789abcdefghijklmnopqrstu";

inline Config stub_config(const stub::StubAccountService& stub) {
  Config c;
  c.account_base_url = stub.base_url();
  c.account_publishable_key = kKey;
  return c;
}

// A compact description of one request as the client built it:
// "POST /path?query | apikey=…; Content-Type=…; … | body".
inline std::string describe(const HttpRequest& rq, const std::string& base) {
  std::string s = rq.method + " " + (rq.url.starts_with(base) ? rq.url.substr(base.size()) : rq.url) + " |";
  for (const auto& [k, v] : rq.headers) s += " " + k + "=" + v + ";";
  s += " | " + (rq.body ? *rq.body : std::string("<none>"));
  return s;
}

// A loopback port nobody listens on: one is bound, learnt and closed again.
// 0 (and a test failure) when none could be bound.
inline std::uint16_t closed_loopback_port() {
  LoopbackListenerFactory f;
  auto l = f.listen(0);
  EXPECT_TRUE(l.ok()) << (l.ok() ? "" : l.error().message);
  return l.ok() ? (*l)->port() : 0;
}

// Holds the stub's answers to some requests until opened (or destroyed), so
// a test can look at the state before a background pass gets further.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> opened = promise.get_future().share();
  bool open_ = false;
  void open() {
    if (!open_) promise.set_value();
    open_ = true;
  }
  ~Gate() { open(); }
};

struct AccountBench {
  stub::StubAccountService stub;
  test::TempDir tmp;
  FakeClock clock = FakeClock::at_secs(kNow);
  RecordingHttp http;
  FakeSecretStore secrets;
  FakeOpener opener;
  RecordingEvents events;
  LoopbackListenerFactory listener;
  std::unique_ptr<App> owner;
  App& app;

  // `store`: another secret store than `secrets` (a real one over a fake keyring).
  explicit AccountBench(bool with_data_dir = true, SecretStore* store = nullptr)
      : owner(make_app(stub_config(stub), Platform{.clock = &clock,
                                                   .events = &events,
                                                   .opener = &opener,
                                                   .http = &http,
                                                   .secrets = store ? store : &secrets,
                                                   .callback_listener = &listener})),
        app(*owner) {
    if (with_data_dir) app.state.data_dir.set(data());
  }
  // The device step of every sync pass waits for `gate`.
  void hold_device_step(Gate& gate) {
    for (const char* method : {"POST", "PATCH"})
      stub.handle(method, "/rest/v1/devices", [this, &gate](const stub::RecordedRequest& rq) {
        gate.opened.wait();
        return stub.default_reply(rq);
      });
  }
  std::filesystem::path data() const { return tmp / "data"; }
  std::string file(const std::string& name) const {
    auto t = read_file(data() / name);
    return t ? *t : std::string("<missing>");
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(data() / name); }
  test::CallResult call(const std::string& name, const Json& args = Json::object()) {
    return test::call(app, name, args);
  }
  test::CallResult call(const std::string& name, const std::string& json) { return test::call(app, name, json); }
  test::CallResult call(const std::string& name, const char* json) { return test::call(app, name, std::string(json)); }
  // The authentication requests only, once the sync passes a sign-in
  // started have ended.
  std::vector<std::string> auth_sent() {
    app.account().worker.wait_idle();
    std::vector<std::string> out;
    for (const auto& s : sent())
      if (s.find(" /auth/v1/") != std::string::npos) out.push_back(s);
    return out;
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& rq : http.sent()) out.push_back(describe(rq, stub.base_url()));
    return out;
  }
};

}  // namespace tovali::account_test
