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

// Keeps bytes as they are (the file's 0600 mode is the only protection).
class PassThroughSecretStore final : public SecretStore {
 public:
  Result<std::string> protect(std::string_view plain) override { return std::string(plain); }
  Result<std::string> unprotect(std::string_view stored) override { return std::string(stored); }
};

}  // namespace tovali
