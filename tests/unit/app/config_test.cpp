// The configuration: the values this build compiled in, the user's file over
// them, and a file that is left out as a whole when anything in it is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "core/app/config.h"
#include "platform/fake/fake_env.h"
#include "support/dev_tool.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Joins the eight settings these tests compare into one string, so a single EXPECT_EQ covers them
// and a failure prints both sides in full. The `|` keeps neighbours apart: "a" then "" gives `a|`,
// while "" then "a" gives `|a`. A field of Config that is not listed here is not compared by any
// test that goes through this function, so a new setting has to be added here as well.
std::string describe(const Config& c) {
  return c.ai_backend_base_url + "|" + c.account_base_url + "|" + c.account_publishable_key + "|" + c.product_site_url +
         "|" + c.sign_in_url + "|" + c.ping_target_address + "|" + std::to_string(c.ai_timeout_secs) + "|" +
         c.avatar_image_domain;
}

// Every build that compiles tests pings only this machine and calls no
// service that is not on it.
TEST(CompiledConfig, ATestBuildReachesOnlyThisMachine) {
  const Config c;
  EXPECT_EQ(c.ping_target_address, "127.0.0.1") << "this test build would ping " << c.ping_target_address
                                                << "; build tests with TOVALI_PING_TARGET_ADDRESS=127.0.0.1";
  // The list holds pointers into `c`, so the strings are not copied, and the trace shows the
  // address that failed.
  for (const std::string* url : {&c.ai_backend_base_url, &c.account_base_url, &c.product_site_url, &c.sign_in_url}) {
    SCOPED_TRACE(*url);
    // An empty address passes because it means the service is switched off, so there is nothing to
    // reach.
    EXPECT_TRUE(url->empty() || is_loopback_http_url(*url));
  }
}

// An empty object sets no key, so what comes back is the compiled values after parse_config has
// had its chance to refuse them. A build compiled with a value that a file could not hold fails
// here instead of at a user's start.
TEST(CompiledConfig, CompiledValuesPassTheChecksOfAFile) {
  auto empty_file = parse_config("{}");
  // This must be an ASSERT: the next line dereferences the result, which holds no configuration
  // when parsing failed.
  ASSERT_TRUE(empty_file.ok()) << empty_file;
  EXPECT_EQ(describe(*empty_file), describe(Config{}));
  EXPECT_GT(Config{}.ai_timeout_secs, 0u);
}

// An absolute XDG_CONFIG_HOME wins. An empty or relative one counts as not set, and the search
// falls back to `.config` under HOME. A relative HOME is refused too, so the path found does not
// depend on the directory the program was started in.
TEST(UserConfig, WhereTheFileIs) {
  using Vars = std::map<std::string, std::string>;
  struct Row {
    std::string name;
    Vars vars;
    // Empty when neither variable gives an absolute directory; there is then no path to look at.
    std::optional<fs::path> want;
  };
  const std::vector<Row> rows = {
      {"XDG_CONFIG_HOME",
       {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/ann"}},
       fs::path("/x/cfg/tovali/config.json")},
      {"empty XDG_CONFIG_HOME",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/ann"}},
       fs::path("/home/ann/.config/tovali/config.json")},
      {"relative XDG_CONFIG_HOME",
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/ann"}},
       fs::path("/home/ann/.config/tovali/config.json")},
      {"HOME only", {{"HOME", "/home/ann"}}, fs::path("/home/ann/.config/tovali/config.json")},
      {"relative HOME", {{"HOME", "ann"}}, std::nullopt},
      {"neither", {}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new environment for each row keeps variables from leaking between rows; the "neither" row
    // needs one with nothing set.
    FakeEnv env;
    for (const auto& [k, v] : row.vars) env.set(k, v);
    EXPECT_EQ(user_config_path(env), row.want);
  }
}

// What the file holds, and what the program starts on.
struct FileRow {
  std::string name;
  std::optional<std::string> file;      // none: no file at all
  // Applied to a default Config, so the rows hold whatever values the build compiled in. Rows
  // whose file is refused change nothing, because the compiled values are then expected back
  // untouched.
  std::function<void(Config&)> change;  // the compiled values, changed as the file says
  // Compared as the start of the reason, not the whole of it. The "not JSON" text, for one, stops
  // where further detail may follow.
  std::string reason;                   // empty: the file is used
};

// Several refused rows carry a valid AI_TIMEOUT_SECS of 7 beside the faulty key, yet expect no
// change. A loader that kept the good keys and dropped the bad one would return 7 and fail. The
// large timeouts mark two borders: 18446744073709551615 is 2^64-1, still fits 64 bits and gets the
// "at most 600" reason, while one more no longer fits and is refused as not being a whole number.
std::vector<FileRow> file_rows() {
  return {
      {"no file", std::nullopt, [](Config&) {}, ""},
      {"empty object", "{}", [](Config&) {}, ""},
      {"service addresses",
       R"({"AI_BACKEND_BASE_URL":"https://ai.example","ACCOUNT_BASE_URL":"https://account.example",)"
       R"("ACCOUNT_PUBLISHABLE_KEY":"sb_publishable_x","PRODUCT_SITE_URL":"https://site.example",)"
       R"("SIGN_IN_URL":"https://site.example/sign-in"})",
       [](Config& c) {
         // The key is set together with the account address because an address with an empty key
         // is refused, as the "key without service" row shows.
         c.ai_backend_base_url = "https://ai.example";
         c.account_base_url = "https://account.example";
         c.account_publishable_key = "sb_publishable_x";
         c.product_site_url = "https://site.example";
         c.sign_in_url = "https://site.example/sign-in";
       },
       ""},
      {"loopback http", R"({"AI_BACKEND_BASE_URL":"http://127.0.0.1:8080/api"})",
       [](Config& c) { c.ai_backend_base_url = "http://127.0.0.1:8080/api"; }, ""},
      {"a number", R"({"AI_TIMEOUT_SECS":7})", [](Config& c) { c.ai_timeout_secs = 7; }, ""},
      {"plain hosts", R"({"PING_TARGET_ADDRESS":"::1","AVATAR_IMAGE_DOMAIN":"pictures.example"})",
       [](Config& c) {
         // `::1` is the IPv6 loopback address, so it passes the rule for test builds. The name
         // `localhost` does not pass, as a later row shows.
         c.ping_target_address = "::1";
         c.avatar_image_domain = "pictures.example";
       },
       ""},
      {"a service switched off", R"({"AI_BACKEND_BASE_URL":""})", [](Config& c) { c.ai_backend_base_url = ""; }, ""},
      {"not JSON", R"({"AI_TIMEOUT_SECS":7,)", [](Config&) {}, "The configuration file is not valid JSON"},
      {"not an object", R"(["AI_TIMEOUT_SECS"])", [](Config&) {}, "The configuration file must hold one JSON object."},
      {"wrong type", R"({"AI_TIMEOUT_SECS":7,"ACCOUNT_BASE_URL":true})", [](Config&) {},
       "Configuration value ACCOUNT_BASE_URL must be a text."},
      {"http off loopback", R"({"AI_TIMEOUT_SECS":7,"AI_BACKEND_BASE_URL":"http://ai.example"})", [](Config&) {},
       "Configuration value AI_BACKEND_BASE_URL may use http:// only for a loopback address."},
      {"unknown key", R"({"AI_TIMEOUT_SECS":7,"AI_BACKEND":"https://ai.example"})", [](Config&) {},
       "Unknown configuration value AI_BACKEND."},
      {"key without service", R"({"ACCOUNT_BASE_URL":"https://account.example"})", [](Config&) {},
       "Configuration value ACCOUNT_PUBLISHABLE_KEY must not be empty when ACCOUNT_BASE_URL is set."},
      // Hostile values: a header of its own, a call that never ends, traffic
      // off this machine from a test build.
      {"CR/LF in the publishable key",
       R"({"ACCOUNT_BASE_URL":"https://account.example","ACCOUNT_PUBLISHABLE_KEY":"k\r\nX-Injected: 1"})",
       [](Config&) {}, "Configuration value ACCOUNT_PUBLISHABLE_KEY must not hold control characters."},
      {"a lone LF in the publishable key", R"({"ACCOUNT_PUBLISHABLE_KEY":"k\nX-Injected: 1"})", [](Config&) {},
       "Configuration value ACCOUNT_PUBLISHABLE_KEY must not hold control characters."},
      {"NUL in the publishable key", R"({"ACCOUNT_PUBLISHABLE_KEY":"k\u0000x"})", [](Config&) {},
       "Configuration value ACCOUNT_PUBLISHABLE_KEY must not hold control characters."},
      {"DEL in the publishable key", "{\"ACCOUNT_PUBLISHABLE_KEY\":\"k\x7f\"}", [](Config&) {},
       "Configuration value ACCOUNT_PUBLISHABLE_KEY must not hold control characters."},
      {"CR/LF in an address", R"({"AI_BACKEND_BASE_URL":"https://ai.example/\r\nX-Injected: 1"})", [](Config&) {},
       "Configuration value AI_BACKEND_BASE_URL must be an absolute https:// address."},
      {"CR/LF in the ping target", R"({"PING_TARGET_ADDRESS":"127.0.0.1\r\n"})", [](Config&) {},
       "Configuration value PING_TARGET_ADDRESS must be a plain host name."},
      {"CR/LF in the picture domain", R"({"AVATAR_IMAGE_DOMAIN":"pictures.example\r\nX: 1"})", [](Config&) {},
       "Configuration value AVATAR_IMAGE_DOMAIN must be a plain host name."},
      {"the longest timeout", R"({"AI_TIMEOUT_SECS":600})", [](Config& c) { c.ai_timeout_secs = 600; }, ""},
      {"a timeout past the longest", R"({"AI_TIMEOUT_SECS":601})", [](Config&) {},
       "Configuration value AI_TIMEOUT_SECS must be at most 600 seconds."},
      {"a timeout of 2^63 s", R"({"AI_TIMEOUT_SECS":9223372036854775808})", [](Config&) {},
       "Configuration value AI_TIMEOUT_SECS must be at most 600 seconds."},
      {"the largest 64-bit timeout", R"({"AI_TIMEOUT_SECS":18446744073709551615})", [](Config&) {},
       "Configuration value AI_TIMEOUT_SECS must be at most 600 seconds."},
      {"a timeout past 64 bits", R"({"AI_TIMEOUT_SECS":18446744073709551616})", [](Config&) {},
       "Configuration value AI_TIMEOUT_SECS must be a whole number of seconds above 0."},
      {"a loopback ping target", R"({"PING_TARGET_ADDRESS":"127.0.0.2"})",
       [](Config& c) { c.ping_target_address = "127.0.0.2"; }, ""},
      {"a public ping target in a test build", R"({"PING_TARGET_ADDRESS":"1.1.1.1"})", [](Config&) {},
       "Configuration value PING_TARGET_ADDRESS must be a loopback address (127.0.0.1) in a build with tests, "
       "benchmarks or fuzz targets."},
      {"a ping target by name in a test build", R"({"PING_TARGET_ADDRESS":"localhost"})", [](Config&) {},
       "Configuration value PING_TARGET_ADDRESS must be a loopback address (127.0.0.1) in a build with tests, "
       "benchmarks or fuzz targets."},
      {"a ping target that only starts like loopback", R"({"PING_TARGET_ADDRESS":"127.0.0.1.example"})", [](Config&) {},
       "Configuration value PING_TARGET_ADDRESS must be a loopback address (127.0.0.1) in a build with tests, "
       "benchmarks or fuzz targets."},
  };
}

TEST(UserConfig, TheFileIsUsedWholeOrNotAtAll) {
  for (const auto& row : file_rows()) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    fs::path path = tmp / "cfg/tovali/config.json";
    if (row.file) tmp.write("cfg/tovali/config.json", *row.file);
    // HOME is set as well, but to a directory that is never created; the absolute XDG_CONFIG_HOME
    // decides.
    FakeEnv env{{"XDG_CONFIG_HOME", (tmp / "cfg").string()}, {"HOME", (tmp / "home").string()}};
    LoadedConfig loaded = load_user_config(env);
    Config want;
    row.change(want);
    // Checked for used and refused files alike: a refusal must also leave the configuration at the
    // compiled values, not just report a reason.
    EXPECT_EQ(describe(loaded.config), describe(want));
    if (row.reason.empty()) {
      // The "no file" row comes through here too: a missing file is normal and is not reported as
      // ignored.
      EXPECT_EQ(loaded.ignored, std::nullopt);
    } else {
      ASSERT_TRUE(loaded.ignored.has_value());
      const std::string& line = *loaded.ignored;
      EXPECT_TRUE(line.starts_with("Ignoring the configuration file " + path.string() +
                                   " and starting on the built-in values: " + row.reason))
          << line;
      // The message has to stay on one line, even for the rows whose values decode to line breaks.
      EXPECT_EQ(line.find('\n'), std::string::npos);
    }
  }
}

TEST(UserConfig, AFileThatCannotBeReadIsLeftOut) {
  TempDir tmp;
  FakeEnv env{{"XDG_CONFIG_HOME", (tmp / "cfg").string()}};
  // A directory stands where the file should be. It exists but cannot be read as a file, and
  // unlike a file with its permissions removed, that also holds when the tests run as root.
  fs::create_directories(tmp / "cfg/tovali/config.json");
  LoadedConfig dir = load_user_config(env);
  ASSERT_TRUE(dir.ignored.has_value());
  EXPECT_NE(dir.ignored->find("is not a readable file."), std::string::npos) << *dir.ignored;
  // The directory has to go before a file can be written under the same name; fs::remove succeeds
  // because it is empty.
  fs::remove(tmp / "cfg/tovali/config.json");

  // The value alone fills the limit, and the 26 bytes of JSON around it push the file past it. The
  // text is valid JSON, so size is what gets it refused.
  tmp.write("cfg/tovali/config.json", R"({"AVATAR_IMAGE_DOMAIN":")" + std::string(kMaxConfigFileBytes, 'a') + "\"}");
  LoadedConfig big = load_user_config(env);
  ASSERT_TRUE(big.ignored.has_value());
  EXPECT_NE(big.ignored->find("is too large."), std::string::npos) << *big.ignored;
  EXPECT_EQ(describe(big.config), describe(Config{}));
}

// The limit counts what is read, not what a look at the file said first: a
// file that reports no size (as one swapped in after the look would show
// another's) is still cut off at the limit instead of read whole.
TEST(UserConfig, TheSizeLimitAppliesToWhatIsRead) {
  // The kernel produces this file as it is read: it normally reports size 0 and still yields a
  // large amount of text.
  const fs::path sizeless = "/proc/kallsyms";
  std::error_code ec;
  // On failure file_size returns the largest value and sets `ec`, so a missing file is skipped as
  // well.
  if (fs::file_size(sizeless, ec) != 0 || ec) GTEST_SKIP() << sizeless << " reports a size here";
  auto whole = read_file(sizeless);
  // Some systems hide or shorten this file; without more bytes than the limit there would be
  // nothing to cut off.
  if (!whole || whole->size() <= kMaxConfigFileBytes) GTEST_SKIP() << sizeless << " is not larger than the limit here";
  TempDir tmp;
  fs::create_directories(tmp / "cfg/tovali");
  fs::create_symlink(sizeless, tmp / "cfg/tovali/config.json");
  FakeEnv env{{"XDG_CONFIG_HOME", (tmp / "cfg").string()}};
  LoadedConfig loaded = load_user_config(env);
  ASSERT_TRUE(loaded.ignored.has_value());
  EXPECT_NE(loaded.ignored->find("is too large."), std::string::npos) << *loaded.ignored;
}

// The development tool starts as the desktop program does: on the user's
// file when it is good, on the compiled values with one log line when not.
TEST(UserConfig, TheDevToolStartsInEachCase) {
  if (!fs::exists(test::dev_tool())) GTEST_SKIP() << "tovali-dev is not built next to the tests";
  const std::string head =
      "Automatic updates are not switched on yet \xE2\x80\x94 they turn on with the first signed release.";
  // The reply names the download site only if one was compiled in, so the expected text is built
  // from the same value and the test holds for both kinds of build.
  const std::string compiled = Config{}.product_site_url.empty()
                                   ? head
                                   : head + " Download new versions from " + Config{}.product_site_url + " for now.";
  struct Row {
    std::string name;
    std::optional<std::string> file;
    std::string reply, reason;
  };
  // Most of the faulty files also hold a good PRODUCT_SITE_URL. Getting the compiled reply back
  // shows that the good key was dropped along with the bad one.
  std::vector<Row> rows = {
      {"no file", std::nullopt, compiled, ""},
      {"site from the file", R"({"PRODUCT_SITE_URL":"https://site.example"})",
       head + " Download new versions from https://site.example for now.", ""},
      {"not JSON", R"({"PRODUCT_SITE_URL":"https://site.example")", compiled,
       "The configuration file is not valid JSON"},
      {"wrong type", R"({"PRODUCT_SITE_URL":"https://site.example","AI_TIMEOUT_SECS":"40"})", compiled,
       "Configuration value AI_TIMEOUT_SECS must be a whole number of seconds above 0."},
      {"http off loopback", R"({"PRODUCT_SITE_URL":"http://site.example"})", compiled,
       "Configuration value PRODUCT_SITE_URL may use http:// only for a loopback address."},
      {"unknown key", R"({"PRODUCT_SITE_URL":"https://site.example","SITE":"x"})", compiled,
       "Unknown configuration value SITE."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    if (row.file) tmp.write("cfg/tovali/config.json", *row.file);
    auto r = test::invoke_dev(tmp, "check_for_updates", Json::object());
    // A fault in the user's own file does not fail the run, in contrast to the named file at the
    // end of this test.
    EXPECT_EQ(r.exit_code, 0) << r.log;
    EXPECT_EQ(r.value, Json(row.reply));
    if (row.reason.empty()) {
      EXPECT_EQ(r.log.find("configuration"), std::string::npos) << r.log;
    } else {
      std::string want = "Ignoring the configuration file " + (tmp / "cfg/tovali/config.json").string() +
                         " and starting on the built-in values: " + row.reason;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test:
      // nothing may be logged before the message.
      EXPECT_EQ(r.log.rfind(want, 0), 0u) << r.log;
      EXPECT_EQ(std::count(r.log.begin(), r.log.end(), '\n'), 1) << r.log;
    }
    // The window is told too: the status names the file and the reason.
    Json status = test::invoke_dev(tmp, "get_status", Json::object()).value;
    // With a good file or none, the key is absent altogether.
    if (row.reason.empty()) {
      EXPECT_FALSE(status.contains("configIgnored")) << status;
    } else {
      EXPECT_EQ(status["configIgnored"]["path"], Json((tmp / "cfg/tovali/config.json").string())) << status;
      EXPECT_EQ(status["configIgnored"]["reason"].get<std::string>().rfind(row.reason, 0), 0u) << status;
    }
  }

  // `--config FILE` names the one file to use, and a fault in it stops the run.
  TempDir tmp;
  // The user's file and the named file hold different sites, so the reply shows which of them was
  // used.
  tmp.write("cfg/tovali/config.json", R"({"PRODUCT_SITE_URL":"https://user-file.example"})");
  fs::path named = tmp.write("named.json", R"({"PRODUCT_SITE_URL":"https://named.example"})");
  auto r = test::invoke_dev(tmp, "check_for_updates", Json::object(), {"--config", named.string()});
  EXPECT_EQ(r.value, Json(head + " Download new versions from https://named.example for now."));
  // Plain http to a host that is not loopback is the same fault that was merely ignored in the
  // user's file above; here the exit code is 1.
  fs::path bad = tmp.write("bad.json", R"({"PRODUCT_SITE_URL":"http://named.example"})");
  EXPECT_EQ(test::invoke_dev(tmp, "check_for_updates", Json::object(), {"--config", bad.string()}).exit_code, 1);
}

}  // namespace
}  // namespace tovali
