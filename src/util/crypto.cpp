/*
 * Opens libcrypto at run time on first need and does hashing, random bytes and AES-256-GCM through
 * the function pointers found there. The work goes through api(), which gives the one shared
 * table, or null when loading failed; that null turns into a false or empty result. Sha256 keeps a
 * digest context in ctx_ from constructor to finish(), and a null ctx_ stands for both failed and
 * finished. The two GCM functions check their sizes first, then run one context through init,
 * update and final.
 */
#include "util/crypto.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

#include "util/shared_library.h"

namespace tovali::crypto {
namespace {

// The functions called, typed from the headers; the headers alone are used
// at build time, so nothing here makes the program link the library.
struct Api {
  decltype(&RAND_bytes) rand_bytes = nullptr;
  decltype(&EVP_MD_fetch) md_fetch = nullptr;
  decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&EVP_DigestUpdate) digest_update = nullptr;
  decltype(&EVP_DigestFinal_ex) digest_final = nullptr;
  decltype(&EVP_aes_256_gcm) aes_256_gcm = nullptr;
  decltype(&EVP_CIPHER_CTX_new) cipher_ctx_new = nullptr;
  decltype(&EVP_CIPHER_CTX_free) cipher_ctx_free = nullptr;
  decltype(&EVP_CIPHER_CTX_ctrl) cipher_ctx_ctrl = nullptr;
  decltype(&EVP_EncryptInit_ex) encrypt_init = nullptr;
  decltype(&EVP_EncryptUpdate) encrypt_update = nullptr;
  decltype(&EVP_EncryptFinal_ex) encrypt_final = nullptr;
  decltype(&EVP_DecryptInit_ex) decrypt_init = nullptr;
  decltype(&EVP_DecryptUpdate) decrypt_update = nullptr;
  decltype(&EVP_DecryptFinal_ex) decrypt_final = nullptr;
  // Fetched once: an implicit fetch at every digest costs a lock and a lookup.
  const EVP_MD* sha256 = nullptr;
};

// An empty `problem` is the sign that every pointer in `api` is set; with any other text the table
// may be partly null and must not be called.
struct Opened {
  Api api;
  std::string problem;
};

Opened open_library() {
  Opened o;
  // The version comes from the headers the pointers are typed from, so the library loaded matches
  // those signatures: headers with version 3 give "libcrypto.so.3".
  const std::string name = "libcrypto.so." + std::to_string(OPENSSL_SHLIB_VERSION);
  std::string why;
  void* lib = open_shared_library(name, why);
  if (!lib) {
    o.problem = "the cryptography library could not be loaded: " + why;
    return o;
  }
  Api& a = o.api;
  // The chain stops at the first symbol not found, leaving the later pointers null.
  bool all =
      bind_symbol(lib, "RAND_bytes", a.rand_bytes) && bind_symbol(lib, "EVP_MD_fetch", a.md_fetch) &&
      bind_symbol(lib, "EVP_MD_CTX_new", a.md_ctx_new) && bind_symbol(lib, "EVP_MD_CTX_free", a.md_ctx_free) &&
      bind_symbol(lib, "EVP_DigestInit_ex", a.digest_init) && bind_symbol(lib, "EVP_DigestUpdate", a.digest_update) &&
      bind_symbol(lib, "EVP_DigestFinal_ex", a.digest_final) && bind_symbol(lib, "EVP_aes_256_gcm", a.aes_256_gcm) &&
      bind_symbol(lib, "EVP_CIPHER_CTX_new", a.cipher_ctx_new) &&
      bind_symbol(lib, "EVP_CIPHER_CTX_free", a.cipher_ctx_free) &&
      bind_symbol(lib, "EVP_CIPHER_CTX_ctrl", a.cipher_ctx_ctrl) &&
      bind_symbol(lib, "EVP_EncryptInit_ex", a.encrypt_init) &&
      bind_symbol(lib, "EVP_EncryptUpdate", a.encrypt_update) &&
      bind_symbol(lib, "EVP_EncryptFinal_ex", a.encrypt_final) &&
      bind_symbol(lib, "EVP_DecryptInit_ex", a.decrypt_init) &&
      bind_symbol(lib, "EVP_DecryptUpdate", a.decrypt_update) &&
      bind_symbol(lib, "EVP_DecryptFinal_ex", a.decrypt_final);
  if (!all) {
    o.problem = "the cryptography library " + name + " lacks a function this program calls";
    return o;
  }
  a.sha256 = a.md_fetch(nullptr, "SHA256", nullptr);
  if (!a.sha256) o.problem = "the cryptography library " + name + " offers no SHA-256";
  return o;
}

// The static is built once, even when several threads call first together. A failure is kept as
// well: later calls get the same problem and do not try to load again.
const Opened& opened() {
  static const Opened o = open_library();
  return o;
}

// The library's functions, or none when it cannot be used.
const Api* api() {
  const Opened& o = opened();
  return o.problem.empty() ? &o.api : nullptr;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// OpenSSL takes these lengths as int, so a larger size would be cut or turn negative in the cast.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

// Frees the context on every return path. `ctx` is null when allocation failed, so users test it
// before the first call.
struct CipherCtx {
  const Api* a;
  EVP_CIPHER_CTX* ctx;
  explicit CipherCtx(const Api* api) : a(api), ctx(api->cipher_ctx_new()) {}
  ~CipherCtx() {
    if (ctx) a->cipher_ctx_free(ctx);
  }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

// The init calls get bare pointers with no lengths and read 32 key bytes and 12 nonce bytes, so a
// shorter string would be read past its end.
bool gcm_sizes_ok(std::string_view key, std::string_view nonce, std::size_t n) {
  return key.size() == kGcmKeyBytes && nonce.size() == kGcmNonceBytes && fits_int(n);
}

}  // namespace

std::string library_problem() { return opened().problem; }

bool random_bytes(void* out, std::size_t n) {
  // Asking for nothing succeeds even when the library cannot be loaded.
  if (n == 0) return true;
  const Api* a = api();
  return a && fits_int(n) && a->rand_bytes(static_cast<unsigned char*>(out), static_cast<int>(n)) == 1;
}

// Needs no check between the steps: after any failure ctx_ is null, update() does nothing and
// finish() returns none.
std::optional<std::string> sha256(std::string_view data) {
  Sha256 h;
  h.update(data.data(), data.size());
  return h.finish();
}

Sha256::Sha256() {
  const Api* a = api();
  if (!a) return;
  EVP_MD_CTX* c = a->md_ctx_new();
  if (c && a->digest_init(c, a->sha256, nullptr) != 1) {
    a->md_ctx_free(c);
    c = nullptr;
  }
  // Set only once the digest is initialised, so a non-null ctx_ also proves that api() is not
  // null.
  ctx_ = c;
}

Sha256::~Sha256() {
  if (ctx_) api()->md_ctx_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256::update(const void* data, std::size_t n) {
  if (!ctx_ || n == 0) return;
  if (api()->digest_update(static_cast<EVP_MD_CTX*>(ctx_), data, n) != 1) {
    // A digest that missed a piece is no digest.
    api()->md_ctx_free(static_cast<EVP_MD_CTX*>(ctx_));
    // Keeps later pieces from being hashed, makes finish() return none and stops the destructor
    // from freeing the context again.
    ctx_ = nullptr;
  }
}

std::optional<std::string> Sha256::finish() {
  if (!ctx_) return std::nullopt;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  auto* c = static_cast<EVP_MD_CTX*>(ctx_);
  bool good = api()->digest_final(c, md, &len) == 1 && len == kSha256Bytes;
  api()->md_ctx_free(c);
  // A second finish() finds null here and returns none.
  ctx_ = nullptr;
  if (!good) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(md), len);
}

// The caller must not use a nonce twice with the same key, as GCM then loses its protection;
// nothing here checks for it.
std::optional<std::string> gcm_seal(std::string_view key, std::string_view nonce, std::string_view plain) {
  const Api* a = api();
  if (!a || !gcm_sizes_ok(key, nonce, plain.size())) return std::nullopt;
  CipherCtx c(a);
  // Room for the cipher text and then the tag: 20 plain bytes give 36, with the tag at offset 20.
  std::string out(plain.size() + kGcmTagBytes, '\0');
  auto* u = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  // The order matters: the tag can be read only after the final step has completed it.
  bool good = c.ctx && a->encrypt_init(c.ctx, a->aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1 &&
              a->encrypt_update(c.ctx, u, &len, bytes(plain), static_cast<int>(plain.size())) == 1 &&
              a->encrypt_final(c.ctx, u + len, &fin) == 1 &&
              a->cipher_ctx_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagBytes), u + plain.size()) == 1;
  if (!good) return std::nullopt;
  return out;
}

std::optional<std::string> gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed) {
  const Api* a = api();
  // Must come before the subtraction below, which would wrap around for fewer than 16 bytes.
  if (sealed.size() < kGcmTagBytes) return std::nullopt;
  std::string_view body = sealed.substr(0, sealed.size() - kGcmTagBytes);
  std::string tag(sealed.substr(body.size()));
  if (!a || !gcm_sizes_ok(key, nonce, body.size())) return std::nullopt;
  CipherCtx c(a);
  std::string out(body.size(), '\0');
  auto* u = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  // The final step compares the tag, so the tag has to be set before it. Until that succeeds `out`
  // holds unverified text, which is why a failure returns none and not the bytes decrypted so far.
  bool good = c.ctx && a->decrypt_init(c.ctx, a->aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1 &&
              a->decrypt_update(c.ctx, u, &len, bytes(body), static_cast<int>(body.size())) == 1 &&
              a->cipher_ctx_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes), tag.data()) == 1 &&
              a->decrypt_final(c.ctx, u + len, &fin) == 1;
  if (!good) return std::nullopt;
  return out;
}

}  // namespace tovali::crypto
