// tovali-stub-account: the stub account service as a process, for browser
// tests. Prints "TOVALI_STUB_URL=http://127.0.0.1:<port>" once it listens and
// runs until its standard input closes. Control routes:
//   GET  /__stub/requests  every request so far, as JSON
//   POST /__stub/script    {"method","target","replies":[{"status","body","delayMs"}]}
//   POST /__stub/clear     forgets the recorded requests

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "stub/stub_account_service.h"

using tovali::stub::RecordedRequest;
using tovali::stub::StubAccountService;
using tovali::stub::StubReply;

int main() {
  StubAccountService stub;
  stub.handle("GET", "/__stub/requests", [&](const RecordedRequest&) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : stub.requests()) {
      if (r.target.starts_with("/__stub/")) continue;
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [k, v] : r.headers) headers[k] = v;
      out.push_back({{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body}});
    }
    return StubReply{200, out.dump()};
  });
  stub.handle("POST", "/__stub/script", [&](const RecordedRequest& rq) {
    auto j = nlohmann::json::parse(rq.body, nullptr, false);
    if (!j.is_object() || !j.contains("method") || !j.contains("target") || !j.contains("replies"))
      return StubReply{400, R"({"message":"method, target and replies are required"})"};
    std::vector<StubReply> replies;
    for (const auto& r : j["replies"]) {
      StubReply s{r.value("status", 200), r.value("body", std::string())};
      s.delay = std::chrono::milliseconds(r.value("delayMs", 0));
      replies.push_back(std::move(s));
    }
    stub.script(j["method"].get<std::string>(), j["target"].get<std::string>(), std::move(replies));
    return StubReply{204, ""};
  });
  stub.handle("POST", "/__stub/clear", [&](const RecordedRequest&) {
    stub.clear_requests();
    return StubReply{204, ""};
  });
  std::printf("TOVALI_STUB_URL=%s\n", stub.base_url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
