// The session file is never written unsealed: a keyring that is not
// running, that stays locked (a cancelled unlock or "new keyring" prompt) or
// that refuses otherwise, fails the sign-in with a sentence saying which and
// what to do, and the session the service issued is logged out again. A plain file of an earlier build is still read,
// and sealed at the next save.

#include <gtest/gtest.h>

#include <functional>

#include "core/account/session.h"
#include "core/account/status.h"
#include "core/wiring/load_state.h"
#include "fixture.h"
#include "platform/fake/fake_keyring.h"
#include "platform/linux/secret_service_store.h"

namespace tovali::account_test {
namespace {

const char* const kSignIn = R"({"email":"ann@example.com","password":"right-password"})";
const char* const kPurpose = "account-session";

TEST(KeyringRefusal, TheSignInFailsWithTheReasonAndNothingIsWritten) {
  struct Row {
    const char* name;
    FakeKeyring::Behaviour keyring;
    std::string damaged_key;  // a key already in the keyring that is not one
    std::string error;
  };
  // Each way of refusing has its own sentence and next step; the keyring's
  // words (D-Bus names, object paths) stay out of it.
  const std::vector<Row> rows = {
      {"no keyring running", {.running = false}, "", kNoKeyringText},
      {"a bus, but no Secret Service on it",
       {.lookup_error = "The name org.freedesktop.secrets was not provided by any .service files",
        .store_error = "The name org.freedesktop.secrets was not provided by any .service files",
        .error_code = kKeyringNoService},
       "",
       kNoKeyringText},
      {"the default collection is locked or missing",
       {.lookup_error = "Object does not exist at path \u201c/org/freedesktop/secrets/collection/login\u201d",
        .error_code = kKeyringLocked},
       "",
       kKeyringLockedText},
      {"no key yet, the new keyring's prompt cancelled",
       {.store_error = "Prompt dismissed", .error_code = kKeyringLocked},
       "",
       kKeyringLockedText},
      {"some other refusal",
       {.lookup_error = "Cannot prompt: unlock cancelled", .store_error = "Cancelled by user"},
       "",
       kKeyringRefusedText},
      {"the key in the keyring is damaged", {}, "not hex", kKeyringRefusedText},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeKeyring keyring(row.keyring);
    if (!row.damaged_key.empty()) keyring.put(kPurpose, row.damaged_key);
    SecretServiceStore store(keyring, kPurpose);
    AccountBench b(true, &store);
    auto r = b.call("account_sign_in", kSignIn);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), row.error);
    EXPECT_FALSE(b.exists("account-session.json"));
    // The service issued a session that nothing here keeps: it is logged
    // out again, with the token it gave.
    auto logouts = b.stub.requests_to("POST /auth/v1/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(b.stub.requests_to("POST /auth/v1/token").size(), 1u);
    EXPECT_TRUE(logouts[0].header("authorization").starts_with("Bearer ey")) << logouts[0].header("authorization");
    EXPECT_FALSE(b.app.state.session.copy());
    EXPECT_FALSE(account_status(b.app).signed_in);
    EXPECT_EQ(keyring.stores(), 0);
    EXPECT_EQ(keyring.lookups(), row.keyring.running ? 1 : 0);
  }

  // An App whose host gave it no secret store refuses as well.
  test::TempDir tmp;
  App bare(Config{}, Platform{});
  auto r = save_session(bare, tmp.path(), Session{"access-secret", "", 1, "u", "", {}, {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "Tovali could not protect your sign-in: this build has no keyring to keep it in, so nothing was saved.");
  EXPECT_FALSE(std::filesystem::exists(tmp / "account-session.json"));
}

TEST(KeyringRefusal, AFailedSaveKeepsTheOldFileAsItWas) {
  FakeKeyring keyring;
  SecretServiceStore store(keyring, kPurpose);
  AccountBench b(true, &store);
  Session s{"access-secret", "refresh-secret", 99, "u1", "ann@example.com", "Ann", std::nullopt};
  ASSERT_TRUE(save_session(b.app, b.data(), s).ok());
  const std::string sealed = b.file("account-session.json");
  ASSERT_TRUE(sealed.starts_with("TVS1"));

  keyring.set({.lookup_error = "Cancelled by user"});
  auto r = save_session(b.app, b.data(), Session{"other-access", "other-refresh", 1, "u2", "", {}, {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kKeyringRefusedText);
  EXPECT_EQ(b.file("account-session.json"), sealed);
}

TEST(KeyringSealing, OneKeySealsEverySaveAndAPlainFileIsSealedAtTheNextSave) {
  FakeKeyring keyring;
  SecretServiceStore store(keyring, kPurpose);
  AccountBench b(true, &store);
  // A plain file written by an earlier build is read.
  const std::string plain =
      R"({"accessToken":"old-access","refreshToken":"old-refresh","expiresAtSecs":1,"userId":"u","email":"ann@example.com","displayName":null,"avatarUrl":null})";
  b.tmp.write("data/account-session.json", plain);
  load_saved_state(b.app, b.data(), store);
  auto loaded = b.app.state.session.copy();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->access_token, "old-access");
  EXPECT_EQ(b.file("account-session.json"), plain);

  // The next save seals it under a key made once, then reused.
  ASSERT_TRUE(save_session(b.app, b.data(), *loaded).ok());
  auto check_sealed = [&](const std::vector<std::string>& secrets) {
    std::string raw = b.file("account-session.json");
    EXPECT_TRUE(raw.starts_with("TVS1"));
    for (const auto& needle : secrets) EXPECT_EQ(raw.find(needle), std::string::npos) << needle;
  };
  check_sealed({"old-access", "old-refresh", "accessToken", "ann@example.com"});
  EXPECT_EQ(load_session(b.app, b.data(), store), loaded);

  auto r = b.call("account_sign_in", kSignIn);
  ASSERT_TRUE(r.ok) << r.value;
  b.app.account().worker.wait_idle();
  auto session = b.app.state.session.copy();
  ASSERT_TRUE(session);
  check_sealed({session->access_token, session->refresh_token, "accessToken"});
  EXPECT_EQ(load_session(b.app, b.data(), store), session);
  EXPECT_EQ(keyring.stores(), 1);

  // Another key cannot open it.
  FakeKeyring other;
  SecretServiceStore stranger(other, kPurpose);
  other.put(kPurpose, std::string(64, 'a'));
  EXPECT_FALSE(read_session_file(b.file("account-session.json"), stranger).ok());
}

}  // namespace
}  // namespace tovali::account_test
