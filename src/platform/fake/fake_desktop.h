#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/known_folders.h"
#include "platform/opener.h"
#include "platform/revealer.h"

namespace tovali {

// Known folders set by the test; none until set.
class FakeKnownFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> home_dir, downloads_dir, desktop_dir, documents_dir;
  std::optional<std::filesystem::path> home() override { return home_dir; }
  std::optional<std::filesystem::path> downloads() override { return downloads_dir; }
  std::optional<std::filesystem::path> desktop() override { return desktop_dir; }
  std::optional<std::filesystem::path> documents() override { return documents_dir; }
};

// Records the paths it was asked to open or show; can be told to fail.
class FakeOpener final : public Opener, public Revealer {
 public:
  std::optional<std::string> error;
  std::string error_code;  // the code the error carries (kOpenerRefused, ...)
  PlatformForm speaks_for = PlatformForm::Windows;
  Result<void> open(const std::filesystem::path& path) override { return note("open", path); }
  Result<void> open_url(const std::string& url) override { return note("url", url); }
  Result<void> show_item(const std::filesystem::path& path) override { return note("show", path); }
  PlatformForm form() const override { return speaks_for; }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  Result<void> note(const char* op, const std::filesystem::path& path) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::string(op) + " " + path.string());
    if (error) return fail(*error, error_code);
    return ok();
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace tovali
