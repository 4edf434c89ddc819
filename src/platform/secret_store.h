#pragma once
#include <string>
#include <string_view>

#include "util/result.h"

namespace tovali {

// Protects a secret file's bytes for the current user. Blocking, any thread.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<std::string> protect(std::string_view plain) = 0;
  virtual Result<std::string> unprotect(std::string_view stored) = 0;
};

// What an App has when its host gives it no store: nothing is ever written
// unsealed, so every protect is refused.
class UnavailableSecretStore final : public SecretStore {
 public:
  Result<std::string> protect(std::string_view) override {
    return fail(
        "Tovali could not protect your sign-in: this build has no keyring to keep it in, so nothing was saved.");
  }
  Result<std::string> unprotect(std::string_view) override {
    return fail("no keyring is available to open the protected file");
  }
};

// Keeps bytes as they are, for tests and benchmarks that read the plain
// file; no host uses it.
class PassThroughSecretStore final : public SecretStore {
 public:
  Result<std::string> protect(std::string_view plain) override { return std::string(plain); }
  Result<std::string> unprotect(std::string_view stored) override { return std::string(stored); }
};

}  // namespace tovali
