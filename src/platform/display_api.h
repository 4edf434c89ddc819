#pragma once
// The desktop's displays and their modes. The core's display logic (which
// display to change, the test/apply/read-back/rollback order, the texts) sits
// above this seam; an implementation only enumerates and carries out one
// change. Result codes are the signed display-change codes the core names:
// 0 success, 1 restart required, -1 failed, -2 bad mode, -3 not saved,
// -4 bad flags, -5 bad parameter, -6 dual-view limitation.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_form.h"

namespace tovali {

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;
  bool operator==(const DisplayMode&) const = default;
};

struct DisplayDevice {
  std::string name;     // stable device name the other calls take
  std::string adapter;  // the graphics adapter's name, for the user
  bool primary = false;
  bool attached = false;  // part of the desktop (showing a picture)
};

enum class DisplayChange {
  Test,          // only check that the mode would be accepted
  Apply,         // change now, do not keep beyond this change
  ApplyAndSave,  // change now and keep it as the display's mode
};

inline constexpr std::int32_t kDisplayChangeSuccessful = 0;
inline constexpr std::int32_t kDisplayChangeRestart = 1;
inline constexpr std::int32_t kDisplayChangeFailed = -1;
inline constexpr std::int32_t kDisplayChangeBadMode = -2;
inline constexpr std::int32_t kDisplayChangeNotUpdated = -3;
inline constexpr std::int32_t kDisplayChangeBadFlags = -4;
inline constexpr std::int32_t kDisplayChangeBadParam = -5;
inline constexpr std::int32_t kDisplayChangeBadDualView = -6;

// Every call blocks until the display system answers and may be made from
// any thread; implementations keep no state between calls that a caller
// could observe.
class DisplayApi {
 public:
  virtual ~DisplayApi() = default;
  // The display system behind this seam; the core's texts name it.
  virtual PlatformForm form() const { return PlatformForm::Windows; }
  // Every display device in enumeration order, attached or not.
  virtual std::vector<DisplayDevice> devices() = 0;
  // The mode the device shows now; none when it cannot be read.
  virtual std::optional<DisplayMode> current_mode(const std::string& device) = 0;
  // The modes the device offers, in enumeration order; entries may repeat
  // or carry zeros (the caller filters).
  virtual std::vector<DisplayMode> modes(const std::string& device) = 0;
  // One change of the device to exactly `mode`; the result code above.
  virtual std::int32_t change_mode(const std::string& device, const DisplayMode& mode, DisplayChange how) = 0;
  // Blocks for `wait` so a change can settle (and another program that puts
  // its own mode back can do so) before the mode is read back.
  virtual void settle(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }
};

// A desktop without displays (no display server reachable, or a host that
// wires none): nothing is listed and nothing can change.
class NoDisplayApi final : public DisplayApi {
 public:
  std::vector<DisplayDevice> devices() override { return {}; }
  std::optional<DisplayMode> current_mode(const std::string&) override { return std::nullopt; }
  std::vector<DisplayMode> modes(const std::string&) override { return {}; }
  std::int32_t change_mode(const std::string&, const DisplayMode&, DisplayChange) override {
    return kDisplayChangeBadParam;
  }
  void settle(std::chrono::milliseconds) override {}
};

}  // namespace tovali
