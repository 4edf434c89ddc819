/*
 * Encrypts and decrypts data under a key held in the user's keyring. Protecting looks the key up,
 * or makes and stores one when there is none, and then seals; unprotecting checks the marker,
 * looks the key up and opens, and never makes a key. Both first ask whether the keyring is
 * reachable. The libsecret calls report failures through take_error, which sorts them into codes,
 * and protect turns those into the user's sentences through refused.
 */
#include "platform/linux/secret_service_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "util/crypto.h"
#include "util/text.h"

namespace tovali {
namespace {

// Starts each sealed file and is compared before the keyring is asked; changing it makes files
// written earlier unreadable.
constexpr std::string_view kMagic = "TVS1";
constexpr std::size_t kKeyBytes = crypto::kGcmKeyBytes, kNonceBytes = crypto::kGcmNonceBytes,
                      kTagBytes = crypto::kGcmTagBytes;

// Lookup and store must share this schema: its name is part of what libsecret matches, so a
// changed name would no longer find stored keys. It is static because callers get a pointer to it.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.tovaliapp.tovali.FileKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// The keyring's refusal with the kind of it as the code: the texts of the
// bus and of libsecret are for the log, not for the user's sentence.
Error take_error(GError* err) {
  // Copied before the error is freed below. This function takes ownership of err, which may be
  // null.
  std::string text = err && err->message ? err->message : "the keyring gave no key and no reason";
  std::string code;
  if (!err || g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(err, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(err, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
    // No error at all is how a dismissed prompt ends a store.
    code = kKeyringLocked;
  } else if (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
             g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    code = kKeyringNoService;
  } else if (g_dbus_error_is_remote_error(err)) {
    // Errors that GIO has no code for carry their D-Bus name instead. The string is ours to free,
    // and the view on it must not be used after that. An unlisted name leaves the code empty,
    // which leads to the general refusal text.
    gchar* name = g_dbus_error_get_remote_error(err);
    std::string_view remote = name ? name : "";
    if (remote == "org.freedesktop.Secret.Error.IsLocked" || remote == "org.freedesktop.Secret.Error.NoSuchObject" ||
        remote == "org.freedesktop.DBus.Error.UnknownObject")
      code = kKeyringLocked;
    if (remote == "org.freedesktop.DBus.Error.ServiceUnknown") code = kKeyringNoService;
    g_free(name);
  } else if (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT)) {
    code = kKeyringLocked;
  }
  if (err) g_error_free(err);
  return Error(std::move(text), std::move(code));
}

// Whether the bus has, or can start, a Secret Service. Unsure (the bus did
// not answer) counts as yes: the lookup then says what went wrong.
bool bus_has_secret_service() {
  GError* err = nullptr;
  // The connection is shared within the process; the unref at the end drops only our reference.
  // Failing to connect at all counts as no service, unlike a bus that does not answer.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    if (err) g_error_free(err);
    return false;
  }
  // Each call waits at most 5000 ms and gives null on any failure; the error's details are not
  // kept.
  auto ask = [&](const char* method, GVariant* args) -> GVariant* {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  };
  // Only an answered "no" counts as no. If NameHasOwner says no but the list call fails, answered
  // goes back to false and the result is yes. If the first call fails and the list lacks the name,
  // answered was never set, so it is yes again.
  bool found = false, answered = false;
  if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"))) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    found = has;
    answered = true;
    g_variant_unref(owned);
  }
  if (!found) {
    // A service that is not running may still be one the bus can start on demand.
    if (GVariant* names = ask("ListActivatableNames", nullptr)) {
      GVariantIter* it = nullptr;
      const gchar* name = nullptr;
      g_variant_get(names, "(as)", &it);
      // "&s" lends strings that belong to names, so they are not freed one by one and names is
      // released only after the loop.
      while (g_variant_iter_next(it, "&s", &name))
        if (std::string_view(name) == "org.freedesktop.secrets") found = true;
      g_variant_iter_free(it);
      g_variant_unref(names);
    } else {
      answered = false;
    }
  }
  g_object_unref(bus);
  return found || !answered;
}

// The key from the keyring; none when there is no key yet.
Result<std::optional<std::string>> lookup_key(Keyring& keyring, const std::string& purpose) {
  TOVALI_TRY_ASSIGN(auto found, keyring.lookup(purpose));
  if (!found) return std::optional<std::string>();
  std::optional<std::string> key = from_hex(*found, HexCase::LowerOnly);
  // A damaged entry is an error and not "no key": otherwise protect would store a new key over it.
  if (!key || key->size() != kKeyBytes) return fail("the stored file key is damaged");
  return key;
}

Result<std::string> random_key() {
  std::string key(kKeyBytes, '\0');
  if (!crypto::random_bytes(key.data(), key.size())) return fail("the system's random number generator failed");
  return key;
}

// Our sentence for a refusal; the keyring's own words go to the log.
Error refused(const Error& e) {
  // The only place where the keyring's own message is shown; the returned error carries our
  // sentence instead.
  std::fprintf(stderr, "tovali: the keyring refused the account file key: %s\n", e.message.c_str());
  std::fflush(stderr);
  if (e.code == kKeyringNoService) return fail(kNoKeyringText, kKeyringNoService);
  if (e.code == kKeyringLocked) return fail(kKeyringLockedText, kKeyringLocked);
  return fail(kKeyringRefusedText);
}

// Draws a new nonce for each call, because GCM breaks down when a nonce repeats under the same
// key.
Result<std::string> seal(const std::string& key, std::string_view plain) {
  std::string nonce(kNonceBytes, '\0');
  if (!crypto::random_bytes(nonce.data(), nonce.size())) return fail("the system's random number generator failed");
  auto sealed = crypto::gcm_seal(key, nonce, plain);
  if (!sealed) return fail("could not encrypt the file");
  std::string out(kMagic);
  out += nonce;
  out += *sealed;
  return out;
}

// Expects the marker to have been checked by the caller. The shortest valid input is 4 + 12 + 16 =
// 32 bytes, which holds an empty text.
Result<std::string> open_sealed(const std::string& key, std::string_view stored) {
  std::size_t head = kMagic.size() + kNonceBytes;
  if (stored.size() < head + kTagBytes) return fail("the protected file is too short");
  // Opening fails for a wrong key and for altered data alike, as the tag does not match in either
  // case.
  auto out = crypto::gcm_open(key, stored.substr(kMagic.size(), kNonceBytes), stored.substr(head));
  if (!out) return fail("the protected file does not open with this keyring's key");
  return std::move(*out);
}

}  // namespace

// A non-empty bus address is taken at its word; without one, the usual socket in the runtime
// directory is looked for. The service is asked about only when one of them is there, so that no
// bus gets started.
bool LibsecretKeyring::reachable() const {
  auto addr = env_.get("DBUS_SESSION_BUS_ADDRESS");
  bool bus = addr && !addr->empty();
  if (!bus) {
    auto run = env_.get("XDG_RUNTIME_DIR");
    if (!run || run->empty()) return false;
    struct stat st {};
    bus = ::stat((*run + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  // A session bus alone is no keyring: most desktops without one still run
  // a bus.
  return bus && bus_has_secret_service();
}

Result<std::optional<std::string>> LibsecretKeyring::lookup(const std::string& purpose) {
  GError* err = nullptr;
  gchar* found = secret_password_lookup_sync(key_schema(), nullptr, &err, "purpose", purpose.c_str(), nullptr);
  if (err) return take_error(err);
  // Null without an error means that no such entry exists, which is not a failure.
  if (!found) return std::optional<std::string>();
  std::string text(found);
  secret_password_free(found);
  return std::optional<std::string>(std::move(text));
}

Result<void> LibsecretKeyring::store(const std::string& purpose, const std::string& label, const std::string& secret) {
  GError* err = nullptr;
  // The attribute list ends with the null pointer. Storing under the same purpose replaces the
  // earlier entry.
  gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                               nullptr, &err, "purpose", purpose.c_str(), nullptr);
  // A dismissed prompt can end with neither success nor an error; take_error(nullptr) reports that
  // as locked.
  if (err || !stored) return take_error(err);
  return ok();
}

// keyring_ refers to what owned_ holds, so owned_ must stay declared first. env is kept by
// reference and has to outlive the store.
SecretServiceStore::SecretServiceStore(const Env& env, std::string purpose)
    : owned_(std::make_unique<LibsecretKeyring>(env)), keyring_(*owned_), purpose_(std::move(purpose)) {}

// The keyring is borrowed: owned_ stays empty and the caller keeps the keyring alive.
SecretServiceStore::SecretServiceStore(Keyring& keyring, std::string purpose)
    : keyring_(keyring), purpose_(std::move(purpose)) {}

Result<std::string> SecretServiceStore::protect(std::string_view plain) {
  if (!keyring_.reachable()) return fail(kNoKeyringText);
  auto key = lookup_key(keyring_, purpose_);
  if (!key.ok()) return refused(key.error());
  if (*key) return seal(**key, plain);
  TOVALI_TRY_ASSIGN(const std::string fresh, random_key());
  // The key is stored before anything is sealed with it. Sealing first and then failing to store
  // would give a file that nobody can open.
  auto stored = keyring_.store(purpose_, "Tovali account file key", hex_lower(fresh));
  if (!stored.ok()) return refused(stored.error());
  return seal(fresh, plain);
}

Result<std::string> SecretServiceStore::unprotect(std::string_view stored) {
  if (!stored.starts_with(kMagic)) return fail("the file is not in the protected form");
  if (!keyring_.reachable()) return fail("no Secret Service is reachable to open the protected file");
  TOVALI_TRY_ASSIGN(const auto key, lookup_key(keyring_, purpose_));
  // A new key could not open an existing file, so none is made here.
  if (!key) return fail("the keyring holds no key for the protected file");
  return open_sealed(*key, stored);
}

}  // namespace tovali
