// The real X RandR layer on a private Xvfb: enumeration, test, change with
// read-back, and a rollback when another client moves the mode under us.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/technician/display_modes.h"
#include "platform/linux/randr_display.h"
#include "support/spawn.h"
#include "xvfb_randr.h"

namespace tovali {
namespace {

constexpr DisplayMode k1080p60{1920, 1080, 60};
constexpr DisplayMode k1080p75{1920, 1080, 75};
constexpr DisplayMode k720p60{1280, 720, 60};
constexpr DisplayMode k768p60{1024, 768, 60};

class RandrXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = std::make_unique<test::XvfbRandr>(1920, 1080, std::vector{k1080p60, k1080p75, k720p60, k768p60});
  }
  static void TearDownTestSuite() { xvfb_.reset(); }
  void SetUp() override {
    if (!xvfb_->ok()) GTEST_SKIP() << xvfb_->why();
    api_ = std::make_unique<RandrDisplayApi>(xvfb_->display());
    // Every test starts from 1920x1080 at 60Hz.
    ASSERT_EQ(api_->change_mode("screen", k1080p60, DisplayChange::Apply), 0);
  }
  static std::unique_ptr<test::XvfbRandr> xvfb_;
  std::unique_ptr<RandrDisplayApi> api_;
};
std::unique_ptr<test::XvfbRandr> RandrXvfb::xvfb_;

TEST(RandrRate, RoundsTheModeTimings) {
  EXPECT_EQ(randr_refresh_hz(148500000, 2200, 1125, false, false), 60u);
  EXPECT_EQ(randr_refresh_hz(148352000, 2200, 1125, false, false), 60u);  // 59.94
  EXPECT_EQ(randr_refresh_hz(74250000, 2200, 1125, false, true), 60u);    // interlaced: two fields a frame
  EXPECT_EQ(randr_refresh_hz(74250000, 2200, 1125, true, false), 15u);
  EXPECT_EQ(randr_refresh_hz(0, 0, 0, false, false), 0u);
}

TEST(RandrNoServer, GivesNoDevices) {
  RandrDisplayApi api(std::string(":none"));
  EXPECT_TRUE(api.devices().empty());
  EXPECT_EQ(api.current_mode("screen"), std::nullopt);
  EXPECT_EQ(api.change_mode("screen", k1080p60, DisplayChange::Test), kDisplayChangeFailed);
  auto r = change_refresh_rate(api, 60);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "The X display reported no active display. Nothing was changed.");
}

TEST_F(RandrXvfb, ListsTheOutputAndItsModes) {
  auto devices = list_display_devices(*api_);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "screen");
  EXPECT_EQ(read_current_display_mode(*api_, "screen").value_or(DisplayMode{}), k1080p60);
  // Xvfb's own framebuffer mode has no rate and is left out.
  EXPECT_EQ(list_display_modes(*api_, "screen"), (std::vector<DisplayMode>{k1080p60, k1080p75, k720p60, k768p60}));
  auto profiles = list_display_profiles(*api_);
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].supported_refresh_hz, (std::vector<std::uint32_t>{60, 75}));
  EXPECT_EQ(profiles[0].supported_resolutions, (std::vector<std::string>{"1024x768", "1280x720", "1920x1080"}));
  EXPECT_EQ(api_->change_mode("screen", {1920, 1080, 144}, DisplayChange::Test), kDisplayChangeBadMode);
  EXPECT_EQ(api_->change_mode("HDMI-9", k1080p60, DisplayChange::Test), kDisplayChangeBadParam);
  EXPECT_EQ(api_->change_mode("screen", k720p60, DisplayChange::Test), 0);
  EXPECT_EQ(api_->current_mode("screen"), k1080p60);  // a test changes nothing
}

TEST_F(RandrXvfb, ChangesResolutionAndRateWithReadBack) {
  auto r = change_display_resolution(*api_, 1280, 720);
  ASSERT_TRUE(r.ok()) << r;
  EXPECT_EQ(*r,
            "Changed from 1920x1080 at 60Hz to 1280x720 at 60Hz. Verified by reading the mode back from the X display; "
            "it lasts for this session. Original was 1920x1080 at 60Hz — ask Tovali to set it back anytime.");
  EXPECT_EQ(api_->current_mode("screen"), k720p60);
  EXPECT_EQ(xvfb_->screen_size(), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));

  ASSERT_TRUE(change_display_resolution(*api_, 1920, 1080).ok());
  EXPECT_EQ(xvfb_->screen_size(), (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
  auto rate = change_refresh_rate(*api_, 75);
  ASSERT_TRUE(rate.ok()) << rate;
  EXPECT_EQ(api_->current_mode("screen"), k1080p75);
  auto refused = change_refresh_rate(*api_, 144);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "144Hz was not reported by your display (reported: 60, 75Hz). Refusing — forcing an unsupported rate can "
            "blank the screen. Check cable/port limits. Current: 1920x1080 at 75Hz on screen.");
  auto at_other_rate = change_display_resolution(*api_, 1024, 768);
  ASSERT_FALSE(at_other_rate.ok());  // 1024x768 exists at 60Hz only, and the display runs at 75Hz
  EXPECT_EQ(api_->current_mode("screen"), k1080p75);
}

// Another client (a desktop's own display daemon, say) puts a different mode
// in place right after our change: the read-back sees it and we roll back.
class Interfering final : public DisplayApi {
 public:
  Interfering(DisplayApi& inner, DisplayMode other) : inner_(inner), other_(other) {}
  std::vector<DisplayDevice> devices() override { return inner_.devices(); }
  std::optional<DisplayMode> current_mode(const std::string& d) override { return inner_.current_mode(d); }
  std::vector<DisplayMode> modes(const std::string& d) override { return inner_.modes(d); }
  std::int32_t change_mode(const std::string& d, const DisplayMode& m, DisplayChange how) override {
    auto r = inner_.change_mode(d, m, how);
    if (r == 0 && how == DisplayChange::Apply && !interfered_) {
      interfered_ = true;
      (void)inner_.change_mode(d, other_, DisplayChange::Apply);
    }
    return r;
  }

 private:
  DisplayApi& inner_;
  DisplayMode other_;
  bool interfered_ = false;
};

TEST_F(RandrXvfb, RollsBackWhenTheReadBackDrifts) {
  Interfering api(*api_, k768p60);
  auto r = change_display_resolution(api, 1280, 720);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "Windows reported 1024x768 at 60Hz after the change, not 1280x720 at 60Hz, so Tovali rolled back to your "
            "original 1920x1080 at 60Hz (rollback code 0).");
  EXPECT_EQ(api_->current_mode("screen"), k1080p60);
  EXPECT_EQ(xvfb_->screen_size(), (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
}

// A second RandR client, xrandr, puts the old mode back while our change
// settles, as a desktop's own display daemon may: the read-back after the
// settle wait sees it, and the recorded mode is restored. The other client
// runs inside the first settle wait, so it always comes between the change
// and the read-back.
class OtherClientWhileSettling final : public DisplayApi {
 public:
  OtherClientWhileSettling(DisplayApi& inner, std::vector<std::string> other)
      : inner_(inner), other_(std::move(other)) {}
  PlatformForm form() const override { return inner_.form(); }
  std::vector<DisplayDevice> devices() override { return inner_.devices(); }
  std::optional<DisplayMode> current_mode(const std::string& d) override { return inner_.current_mode(d); }
  std::vector<DisplayMode> modes(const std::string& d) override { return inner_.modes(d); }
  std::int32_t change_mode(const std::string& d, const DisplayMode& m, DisplayChange how) override {
    return inner_.change_mode(d, m, how);
  }
  void settle(std::chrono::milliseconds wait) override {
    if (other_exit_ < 0) other_exit_ = test::run_tool(other_, {});
    inner_.settle(wait);
  }
  int other_exit() const { return other_exit_; }

 private:
  DisplayApi& inner_;
  std::vector<std::string> other_;
  int other_exit_ = -1;
};

TEST_F(RandrXvfb, RollsBackWhenAnotherClientPutsTheOldModeBack) {
  const std::filesystem::path xrandr = "/usr/bin/xrandr";
  if (!std::filesystem::exists(xrandr)) GTEST_SKIP() << "xrandr is not installed";
  OtherClientWhileSettling api(
      *api_, {xrandr.string(), "--display", xvfb_->display(), "--output", "screen", "--mode", "1920x1080_60"});
  auto r = change_display_resolution(api, 1280, 720);
  const int put_back = api.other_exit();
  ASSERT_EQ(put_back, 0) << "xrandr did not put the old mode back";
  ASSERT_FALSE(r.ok()) << r;
  EXPECT_EQ(
      r.error().message,
      "The X display reported 1920x1080 at 60Hz after the change, not 1280x720 at 60Hz, so Tovali rolled back to your "
      "original 1920x1080 at 60Hz (rollback code 0).");
  EXPECT_EQ(api_->current_mode("screen"), k1080p60);
  EXPECT_EQ(xvfb_->screen_size(), (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));

  // Without another client the same change holds through both readings.
  auto held = change_display_resolution(*api_, 1280, 720);
  ASSERT_TRUE(held.ok()) << held;
  EXPECT_EQ(api_->current_mode("screen"), k720p60);
}

}  // namespace
}  // namespace tovali
