#pragma once
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace tovali {

// The process environment, read only. Values are raw bytes: callers decide
// what to do with text that is not valid UTF-8. Any thread; never blocks.
class Env {
 public:
  virtual ~Env() = default;
  // None when the variable is unset; an empty value is returned as "".
  virtual std::optional<std::string> get(std::string_view name) const = 0;
  // The system's host name; none when it cannot be read.
  virtual std::optional<std::string> host_name() const { return std::nullopt; }
};

// The real environment of this process. Nothing in the program changes its
// own environment, so reading it from several threads is safe.
class ProcessEnv final : public Env {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }
  std::optional<std::string> host_name() const override {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
  }
};

inline const Env& process_env() {
  static const ProcessEnv env;
  return env;
}

}  // namespace tovali
