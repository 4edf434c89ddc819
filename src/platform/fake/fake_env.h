/*
 * Serves variables from a map and logs lookups under the same mutex. Tests can change values
 * between reads; results are copies, so a later set() or unset() does not affect a string already
 * handed out.
 */
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"

namespace tovali {

// An environment held in a map; records every name that was read.
class FakeEnv final : public Env {
 public:
  FakeEnv() = default;
  FakeEnv(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}

  void set(const std::string& name, std::string value) {
    std::lock_guard lock(mu_);
    vars_[name] = std::move(value);
  }
  void unset(const std::string& name) {
    std::lock_guard lock(mu_);
    vars_.erase(name);
  }
  std::optional<std::string> get(std::string_view name) const override {
    std::lock_guard lock(mu_);
    // Logged before the lookup, so unset names appear too, and a name read twice appears twice.
    reads_.emplace_back(name);
    auto it = vars_.find(std::string(name));
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  void set_host_name(std::optional<std::string> name) {
    std::lock_guard lock(mu_);
    host_name_ = std::move(name);
  }
  // Host name reads are not added to reads_.
  std::optional<std::string> host_name() const override {
    std::lock_guard lock(mu_);
    return host_name_;
  }
  std::vector<std::string> reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  // Mutable, like reads_, because the const get() must lock and record.
  mutable std::mutex mu_;
  std::map<std::string, std::string> vars_;
  mutable std::vector<std::string> reads_;
  std::optional<std::string> host_name_;
};

}  // namespace tovali
