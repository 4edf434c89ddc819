#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyring.h"

namespace tovali {

// A keyring in memory that can be told it is not running, or to refuse the
// lookup or the creation of a secret with the keyring's own text, as a
// cancelled unlock or "new keyring" prompt answers. Counts the stores.
class FakeKeyring final : public Keyring {
 public:
  struct Behaviour {
    bool running = true;
    std::optional<std::string> lookup_error;
    std::optional<std::string> store_error;
    // The code both errors carry (kKeyringNoService, kKeyringLocked, ...).
    std::string error_code;
  };
  FakeKeyring() = default;
  explicit FakeKeyring(Behaviour b) : b_(std::move(b)) {}

  bool reachable() const override {
    std::lock_guard lock(mu_);
    return b_.running;
  }
  Result<std::optional<std::string>> lookup(const std::string& purpose) override {
    std::lock_guard lock(mu_);
    ++lookups_;
    if (b_.lookup_error) return Error(*b_.lookup_error, b_.error_code);
    auto it = secrets_.find(purpose);
    if (it == secrets_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> store(const std::string& purpose, const std::string&, const std::string& secret) override {
    std::lock_guard lock(mu_);
    if (b_.store_error) return Error(*b_.store_error, b_.error_code);
    ++stores_;
    secrets_[purpose] = secret;
    return ok();
  }
  void set(Behaviour b) {
    std::lock_guard lock(mu_);
    b_ = std::move(b);
  }
  int lookups() const {
    std::lock_guard lock(mu_);
    return lookups_;
  }
  int stores() const {
    std::lock_guard lock(mu_);
    return stores_;
  }
  void put(const std::string& purpose, const std::string& secret) {
    std::lock_guard lock(mu_);
    secrets_[purpose] = secret;
  }

 private:
  mutable std::mutex mu_;
  Behaviour b_;
  std::map<std::string, std::string> secrets_;
  int lookups_ = 0, stores_ = 0;
};

}  // namespace tovali
