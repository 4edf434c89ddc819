// The real Secret Service path. Runs only inside the private session bus
// with a keyring daemon that tests/account/secret_service.sh starts; skipped
// everywhere else so a developer's own keyring is never touched.

#include <gtest/gtest.h>

#include "core/account/session.h"
#include "core/app/app.h"
#include "platform/linux/secret_service_store.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {

bool in_private_keyring() {
  const char* v = std::getenv("TOVALI_PRIVATE_KEYRING");
  return v && std::string(v) == "1";
}

TEST(SecretServiceReal, SealsTheSessionUnderAKeyringKey) {
  if (!in_private_keyring()) GTEST_SKIP() << "needs the private keyring of tests/account/secret_service.sh";
  SecretServiceStore store(process_env(), "test-" + std::to_string(::getpid()));
  ASSERT_TRUE(store.bus_available());
  test::TempDir tmp;
  App app(Config{}, Platform{.secrets = &store});
  Session s{"access-token-in-the-clear?", "refresh-token-in-the-clear?", 7, "u1", "a@b.co", std::nullopt, std::nullopt};
  ASSERT_TRUE(save_session(app, tmp.path(), s).ok());
  std::string raw = tmp.read("account-session.json");
  EXPECT_TRUE(raw.starts_with("TVS1"));
  EXPECT_EQ(raw.find("token-in-the-clear"), std::string::npos);
  EXPECT_EQ(raw.find("a@b.co"), std::string::npos);
  EXPECT_EQ(load_session(app, tmp.path(), store), std::optional<Session>(s));

  // A second save reuses the key; a tampered file does not open.
  ASSERT_TRUE(save_session(app, tmp.path(), s).ok());
  EXPECT_EQ(load_session(app, tmp.path(), store), std::optional<Session>(s));
  std::string bad = tmp.read("account-session.json");
  bad[bad.size() / 2] ^= 1;
  tmp.write("account-session.json", bad);
  EXPECT_EQ(load_session(app, tmp.path(), store), std::nullopt);

  // Another key (another keyring entry) cannot open it either.
  SecretServiceStore other(process_env(), "other-" + std::to_string(::getpid()));
  ASSERT_TRUE(save_session(app, tmp.path(), s).ok());
  EXPECT_EQ(load_session(app, tmp.path(), other), std::nullopt);
}

class NoBusEnv final : public Env {
 public:
  std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
};

// Without a session bus nothing is kept in clear: protect says why.
TEST(SecretServiceFallback, WithoutABusNothingIsProtectedOrOpened) {
  NoBusEnv env;
  SecretServiceStore store(env);
  EXPECT_FALSE(store.bus_available());
  auto sealed = store.protect(R"({"a":1})");
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error().message, kNoKeyringText);
  EXPECT_FALSE(store.unprotect("TVS1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx").ok());
}

}  // namespace
}  // namespace tovali
