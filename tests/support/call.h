#pragma once
// Calls a command through the dispatcher and waits for its single reply.

#include <chrono>
#include <string>

#include "core/app/app.h"
#include "util/json.h"

namespace tovali::test {

struct CallResult {
  bool ok = false;
  Json value;  // the reply value, or the error sentence as a JSON string
  std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : std::string(); }
};

// Waits at most `timeout` (a hung command fails the test instead of hanging it).
CallResult call(App& app, const std::string& name, const Json& args = Json::object(),
                std::chrono::seconds timeout = std::chrono::seconds(60));
CallResult call(App& app, const std::string& name, const std::string& args_json);
inline CallResult call(App& app, const std::string& name, const char* args_json) {
  return call(app, name, std::string(args_json));
}

}  // namespace tovali::test
