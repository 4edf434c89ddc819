#pragma once
// SHA-256, strong random bytes and AES-256-GCM, from the system's libcrypto.
// The library is opened at the first call rather than linked: a session
// that never hashes, signs in or seals anything does not load it (its
// symbol tables and relocations alone are about 2.4 MB of the program's
// memory). When it cannot be opened, every call fails and says so through
// its result.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovali::crypto {

inline constexpr std::size_t kSha256Bytes = 32;
inline constexpr std::size_t kGcmKeyBytes = 32;
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

// Why the library cannot be used, or empty when it can (and is then open).
std::string library_problem();

// Fills `n` bytes at `out` from the system's strong generator.
bool random_bytes(void* out, std::size_t n);

// The 32 raw bytes of the SHA-256 of `data`; none when the library cannot
// be used.
std::optional<std::string> sha256(std::string_view data);

// SHA-256 over pieces fed in turn.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the library cannot be used: update() then does nothing and
  // finish() gives none.
  bool ok() const { return ctx_ != nullptr; }
  void update(const void* data, std::size_t n);
  // The 32 raw bytes; once only.
  std::optional<std::string> finish();

 private:
  void* ctx_ = nullptr;
};

// AES-256-GCM: `plain` sealed under the key and nonce, as the cipher text
// followed by the 16-byte tag; none on a wrong key or nonce size or a
// library failure.
std::optional<std::string> gcm_seal(std::string_view key, std::string_view nonce, std::string_view plain);
// The reverse; none when the tag does not match (a wrong key or altered
// bytes) or the library fails.
std::optional<std::string> gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed);

}  // namespace tovali::crypto
