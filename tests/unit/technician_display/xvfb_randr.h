#pragma once
// A private Xvfb whose one RandR output offers real modes: Xvfb lists only
// its framebuffer size, at no rate, so the set-up adds timed modes the way
// `xrandr --newmode/--addmode` would, and starts on the first of them.

#include <optional>
#include <string>
#include <vector>

#include "platform/display_api.h"

namespace tovali::test {

class XvfbRandr {
 public:
  // Starts Xvfb with a `max_w` x `max_h` framebuffer (the largest screen
  // RandR allows) and adds `modes` to its output; the first becomes current.
  // ok() is false when Xvfb is not installed or failed to start.
  XvfbRandr(std::uint32_t max_w, std::uint32_t max_h, const std::vector<DisplayMode>& modes);
  ~XvfbRandr();
  XvfbRandr(const XvfbRandr&) = delete;
  XvfbRandr& operator=(const XvfbRandr&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  const std::string& why() const { return why_; }
  // The root window's size now.
  std::pair<std::uint32_t, std::uint32_t> screen_size() const;

 private:
  int pid_ = -1;
  std::string display_;
  std::string why_;
};

}  // namespace tovali::test
