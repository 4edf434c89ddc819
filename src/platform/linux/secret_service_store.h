#pragma once
// SecretStore on the desktop's Secret Service (GNOME Keyring, KWallet, ...
// through libsecret). The session file is encrypted with AES-256-GCM under a
// random key that lives in the user's keyring; the file on disk then holds
// "TVS1", the 12-byte nonce, the ciphertext and the 16-byte tag.
//
// Nothing is ever kept unsealed: when no keyring runs, when it stays locked
// (a cancelled unlock or "new keyring" prompt) or refuses otherwise,
// `protect` fails with a sentence that says which and what to do, and
// nothing is written.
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
  // True when a session bus is there and has, or can start, a Secret
  // Service. Without a bus libsecret would try to start one of its own.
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

// The sentences of a refused protect, one for each way the keyring can
// refuse; the keyring's own words go to the log.
inline constexpr const char* kNoKeyringText =
    "Tovali could not protect your sign-in: no desktop keyring (GNOME Keyring or KWallet) is running, so nothing "
    "was saved. Install or start a keyring (on most desktops the gnome-keyring package), log out of the desktop "
    "and back in, then sign in again.";
inline constexpr const char* kKeyringLockedText =
    "Tovali could not protect your sign-in: the desktop keyring stayed locked (its unlock or \"new keyring\" "
    "prompt was closed), so nothing was saved. Sign in again and, when the keyring asks, unlock it or give the "
    "new keyring a password.";
inline constexpr const char* kKeyringRefusedText =
    "Tovali could not protect your sign-in: the desktop keyring would not give or keep its key, so nothing was "
    "saved. Try again; if it keeps failing, log out of the desktop and back in to restart the keyring.";

}  // namespace tovali
