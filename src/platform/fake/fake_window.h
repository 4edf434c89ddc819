/*
 * Replaces the window, tray and data folder with in-memory state that tests set up and inspect.
 * Window actions append their name to one list and update plain flags, so a test can check both
 * the order of the requests and the state they left.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/data_dir.h"
#include "platform/tray.h"
#include "platform/window_host.h"

namespace tovali {

// Records every window request; can be told that the window is missing.
class FakeWindowHost final : public WindowHost {
 public:
  bool present = true;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  std::optional<int> exit_code;
  std::vector<std::string> calls;

  // Not logged: `calls` holds actions only, so asking leaves the expected sequence alone.
  bool exists() override { return present; }
  Result<void> show() override {
    calls.push_back("show");
    visible = true;
    return ok();
  }
  Result<void> unminimize() override {
    calls.push_back("unminimize");
    minimized = false;
    return ok();
  }
  Result<void> focus() override {
    calls.push_back("focus");
    focused = true;
    return ok();
  }
  Result<void> hide() override {
    calls.push_back("hide");
    visible = false;
    // A hidden window loses focus too, while `minimized` keeps its value.
    focused = false;
    return ok();
  }
  void exit(int code) override {
    calls.push_back("exit");
    exit_code = code;
  }
};

// Keeps the tray description it was given so tests can click its items.
class FakeTray final : public Tray {
 public:
  std::optional<std::string> fail_with;
  std::optional<TraySpec> created;

  Result<void> create(const TraySpec& spec) override {
    if (fail_with) return fail(*fail_with);
    // Reached only on success: a refused create leaves `created` as it was.
    created = spec;
    return ok();
  }
};

class FakeDataDir final : public DataDir {
 public:
  std::optional<std::filesystem::path> dir;
  Result<std::filesystem::path> app_data_dir() override {
    if (!dir) return fail("App data folder unavailable");
    return *dir;
  }
};

}  // namespace tovali
