#pragma once
// SecretStore on the desktop's Secret Service (GNOME Keyring, KWallet, ...
// through libsecret). The session file is encrypted with AES-256-GCM under a
// random key that lives in the user's keyring; the file on disk then holds
// "TVS1", the 12-byte nonce, the ciphertext and the 16-byte tag.
//
// Nothing is ever kept unsealed: when no keyring runs, or it refuses to give
// or keep the key (a cancelled unlock or "new keyring" prompt), `protect`
// fails with a sentence that says so and what to do, and nothing is written.
// A file protected earlier stays unreadable until the keyring is back.

#include <memory>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/keyring.h"
#include "platform/secret_store.h"

namespace tovali {

// The keyring through libsecret on the session bus.
class LibsecretKeyring final : public Keyring {
 public:
  explicit LibsecretKeyring(const Env& env) : env_(env) {}
  // True when a session bus is there to ask; without one libsecret would try
  // to start a bus of its own.
  bool reachable() const override;
  Result<std::optional<std::string>> lookup(const std::string& purpose) override;
  Result<void> store(const std::string& purpose, const std::string& label, const std::string& secret) override;

 private:
  const Env& env_;
};

class SecretServiceStore final : public SecretStore {
 public:
  // On the desktop's keyring.
  explicit SecretServiceStore(const Env& env, std::string purpose = "account-session");
  // On another keyring (a test's).
  SecretServiceStore(Keyring& keyring, std::string purpose);
  // Blocking (D-Bus round trips; a locked keyring may ask the user to
  // unlock it). Never call from the main thread.
  Result<std::string> protect(std::string_view plain) override;
  Result<std::string> unprotect(std::string_view stored) override;

  bool bus_available() const { return keyring_.reachable(); }

 private:
  std::unique_ptr<Keyring> owned_;
  Keyring& keyring_;
  std::string purpose_;
};

// The sentences of a refused protect.
inline constexpr const char* kNoKeyringText =
    "Tovali could not protect your sign-in: no desktop keyring (GNOME Keyring or KWallet) is running, so nothing "
    "was saved. Start the keyring, then sign in again.";
// Followed by the keyring's own text and kKeyringRefusedTail.
inline constexpr const char* kKeyringRefusedHead =
    "Tovali could not protect your sign-in: the desktop keyring refused to give or keep its key (";
inline constexpr const char* kKeyringRefusedTail =
    "), so nothing was saved. Unlock the keyring (or give a new keyring its password when it asks), then sign "
    "in again.";

}  // namespace tovali
