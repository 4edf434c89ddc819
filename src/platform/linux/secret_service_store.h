#pragma once
// SecretStore on the desktop's Secret Service (GNOME Keyring, KWallet, ...
// through libsecret). The session file is encrypted with AES-256-GCM under a
// random key that lives in the user's keyring; the file on disk then holds
// "TVS1", the 12-byte nonce, the ciphertext and the 16-byte tag.
//
// When no Secret Service answers (no session bus, no keyring daemon), the
// bytes are kept as they are and the file's 0600 mode inside the 0700 data
// folder is the only protection. A file protected earlier stays unreadable
// until the keyring is back.

#include <string>

#include "platform/env.h"
#include "platform/secret_store.h"

namespace tovali {

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(const Env& env, std::string purpose = "account-session")
      : env_(env), purpose_(std::move(purpose)) {}
  // Blocking (D-Bus round trips; a locked keyring may ask the user to
  // unlock it). Never call from the main thread.
  Result<std::string> protect(std::string_view plain) override;
  Result<std::string> unprotect(std::string_view stored) override;

  // True when a session bus is there to ask; without one libsecret would try
  // to start a bus of its own.
  bool bus_available() const;

 private:
  const Env& env_;
  std::string purpose_;
};

}  // namespace tovali
