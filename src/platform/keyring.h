#pragma once
#include <optional>
#include <string>

#include "util/result.h"

namespace tovali {

// The desktop keyring (a Secret Service), one secret per purpose. Blocking:
// a locked keyring may ask the user to unlock it, or to make a new one.
class Keyring {
 public:
  virtual ~Keyring() = default;
  // False when there is no keyring service to ask at all.
  virtual bool reachable() const = 0;
  // The secret kept for `purpose`; none when there is none yet. The error is
  // the keyring's own text (a refused unlock, a cancelled prompt), its code
  // one of the kKeyring* tags below when the keyring said why.
  virtual Result<std::optional<std::string>> lookup(const std::string& purpose) = 0;
  // Keeps `secret` for `purpose` under `label`; the error is the keyring's text.
  virtual Result<void> store(const std::string& purpose, const std::string& label, const std::string& secret) = 0;
};

// Error codes of a refusal: nothing on the bus answers for the Secret
// Service; the keyring stayed locked (a locked or missing collection, a
// prompt the user closed). Any other code is some other refusal.
inline constexpr const char* kKeyringNoService = "keyring-no-service";
inline constexpr const char* kKeyringLocked = "keyring-locked";

}  // namespace tovali
