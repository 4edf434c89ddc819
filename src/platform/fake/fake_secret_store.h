#pragma once
#include <atomic>
#include <string>

#include "platform/secret_store.h"

namespace tovali {

// Seals by flipping every byte behind a marker, so a test can tell sealed
// from plain and no secret is readable in the file. Can be told to fail.
class FakeSecretStore final : public SecretStore {
 public:
  static constexpr std::string_view kMarker = "FAKE-SEALED:";
  std::atomic<bool> fail_protect{false};
  std::atomic<bool> fail_unprotect{false};

  Result<std::string> protect(std::string_view plain) override {
    if (fail_protect) return fail("the keyring refused the secret");
    std::string out(kMarker);
    for (char c : plain) out += static_cast<char>(~c);
    return out;
  }
  Result<std::string> unprotect(std::string_view stored) override {
    if (fail_unprotect || !stored.starts_with(kMarker)) return fail("the file is not sealed for this user");
    std::string out;
    for (char c : stored.substr(kMarker.size())) out += static_cast<char>(~c);
    return out;
  }
};

}  // namespace tovali
