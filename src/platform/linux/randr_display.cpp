/*
 * Lists X outputs, reads their modes and switches an output's mode through RandR requests. Each
 * public call builds its own Session, which connects, checks the protocol version and caches one
 * screen resources reply; ok() has to hold before any helper that reads this reply is used.
 * Output, CRTC and mode ids are looked up in the cached reply, and its configuration timestamp
 * goes with the later requests. A mode change works out the screen size it needs, stops there for
 * a test, and otherwise grows the screen, sets the CRTC and trims the screen, in that order, with
 * the server grabbed.
 */
#include "platform/linux/randr_display.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tovali {
namespace {

template <class T>
struct FreeDeleter {
  // XCB hands replies over as malloc'ed memory that the caller owns, so they go to free, not
  // delete. A null reply needs no care: unique_ptr skips its deleter then.
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Keeps the server's id beside the converted mode, because the rounded form cannot be turned back
// into an id and setting a CRTC needs one.
struct ModeEntry {
  xcb_randr_mode_t id;
  DisplayMode mode;
};

DisplayMode to_mode(const xcb_randr_mode_info_t& m) {
  return {m.width, m.height,
          randr_refresh_hz(m.dot_clock, m.htotal, m.vtotal, (m.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) != 0,
                           (m.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) != 0)};
}

// The rotation is a bit mask that can carry reflection bits as well, so the quarter turns are
// tested by mask, not by equality.
bool rotated(std::uint16_t rotation) {
  return (rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
}

// One connection to the X server with the screen resources read once.
class Session {
 public:
  // Each early return leaves res_ null, and that is how ok() learns of the failure.
  explicit Session(const std::optional<std::string>& name) {
    int screen_no = 0;
    // xcb_connect returns an object even when it fails; the destructor disconnects it in that case
    // too, which frees it.
    c_ = xcb_connect(name ? name->c_str() : nullptr, &screen_no);
    if (!c_ || xcb_connection_has_error(c_)) return;
    auto* ext = xcb_get_extension_data(c_, &xcb_randr_id);
    if (!ext || !ext->present) return;
    Reply<xcb_randr_query_version_reply_t> ver(
        xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 2), nullptr));
    // Outputs and CRTCs came with RandR 1.2: a server answering 1.1 is turned down, 1.2 or 2.0
    // passes.
    if (!ver || (ver->major_version == 1 && ver->minor_version < 2)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    // Steps to the screen the display name chose: ":0.1" gives screen_no 1, so one step. Running
    // out of screens leaves the session not ok.
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return;
    root_ = it.data->root;
    reload();
  }
  ~Session() {
    if (c_) xcb_disconnect(c_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return res_ != nullptr; }
  xcb_connection_t* conn() { return c_; }
  xcb_window_t root() const { return root_; }
  xcb_timestamp_t config_time() const { return res_->config_timestamp; }

  // Asks for the configuration the server already knows, without making it probe the outputs
  // again. The old reply is freed here, so pointers from mode_info() do not survive a reload.
  void reload() {
    res_.reset(
        xcb_randr_get_screen_resources_current_reply(c_, xcb_randr_get_screen_resources_current(c_, root_), nullptr));
  }

  std::vector<xcb_randr_output_t> outputs() const {
    auto* p = xcb_randr_get_screen_resources_current_outputs(res_.get());
    return {p, p + xcb_randr_get_screen_resources_current_outputs_length(res_.get())};
  }
  std::vector<xcb_randr_crtc_t> crtcs() const {
    auto* p = xcb_randr_get_screen_resources_current_crtcs(res_.get());
    return {p, p + xcb_randr_get_screen_resources_current_crtcs_length(res_.get())};
  }
  // The pointer leads into res_ and is good only while the session lives and is not reloaded. An
  // id missing from the resources gives null.
  const xcb_randr_mode_info_t* mode_info(xcb_randr_mode_t id) const {
    auto* p = xcb_randr_get_screen_resources_current_modes(res_.get());
    const int n = xcb_randr_get_screen_resources_current_modes_length(res_.get());
    for (int i = 0; i < n; ++i)
      if (p[i].id == id) return &p[i];
    return nullptr;
  }

  // Needs ok(), since config_time() reads res_. The result is null when the request fails, so
  // callers test it.
  Reply<xcb_randr_get_output_info_reply_t> output_info(xcb_randr_output_t o) {
    return Reply<xcb_randr_get_output_info_reply_t>(
        xcb_randr_get_output_info_reply(c_, xcb_randr_get_output_info(c_, o, config_time()), nullptr));
  }
  Reply<xcb_randr_get_crtc_info_reply_t> crtc_info(xcb_randr_crtc_t c) {
    return Reply<xcb_randr_get_crtc_info_reply_t>(
        xcb_randr_get_crtc_info_reply(c_, xcb_randr_get_crtc_info(c_, c, config_time()), nullptr));
  }

  // The name in the reply has no terminating zero; its length must be passed along.
  static std::string output_name(xcb_randr_get_output_info_reply_t* info) {
    auto* p = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info));
    return std::string(p, static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info)));
  }

  // The output called `name`, with its info.
  std::optional<std::pair<xcb_randr_output_t, Reply<xcb_randr_get_output_info_reply_t>>> find_output(
      const std::string& name) {
    // One round trip per output until the name matches. An output whose info cannot be read is
    // passed over, so it counts as not found.
    for (auto o : outputs()) {
      auto info = output_info(o);
      if (info && output_name(info.get()) == name) return std::pair{o, std::move(info)};
    }
    return std::nullopt;
  }

  // Keeps the output's own order and drops ids that the cached resources do not describe.
  std::vector<ModeEntry> output_modes(xcb_randr_get_output_info_reply_t* info) const {
    std::vector<ModeEntry> out;
    auto* ids = xcb_randr_get_output_info_modes(info);
    const int n = xcb_randr_get_output_info_modes_length(info);
    for (int i = 0; i < n; ++i)
      if (auto* m = mode_info(ids[i])) out.push_back({ids[i], to_mode(*m)});
    return out;
  }

  // The name of the first graphics provider, where the server has any.
  std::string provider_name() {
    Reply<xcb_randr_get_providers_reply_t> list(
        xcb_randr_get_providers_reply(c_, xcb_randr_get_providers(c_, root_), nullptr));
    // An empty string stands for no provider and for a failed request alike; devices() then falls
    // back to the output's name.
    if (!list || xcb_randr_get_providers_providers_length(list.get()) == 0) return {};
    auto provider = xcb_randr_get_providers_providers(list.get())[0];
    Reply<xcb_randr_get_provider_info_reply_t> info(
        xcb_randr_get_provider_info_reply(c_, xcb_randr_get_provider_info(c_, provider, config_time()), nullptr));
    if (!info) return {};
    auto* p = xcb_randr_get_provider_info_name(info.get());
    return std::string(p, static_cast<std::size_t>(xcb_randr_get_provider_info_name_length(info.get())));
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  Reply<xcb_randr_get_screen_resources_current_reply_t> res_;
};

// Waits for the server's verdict on one request. The cookie must come from a "_checked" call;
// errors of other void requests go to the event queue and would not be seen here.
bool checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  if (!e) return true;
  std::free(e);
  return false;
}

}  // namespace

// Refresh is the pixel clock over the pixels in one frame: 148500000 / (2200 * 1125) = 60.
// Interlacing halves the lines: 74250000 / (2200 * 562.5) = 60.
std::uint32_t randr_refresh_hz(std::uint32_t dot_clock, std::uint16_t htotal, std::uint16_t vtotal, bool doublescan,
                               bool interlace) {
  // A double, so that an odd line count halves exactly: 1125 becomes 562.5, not 562.
  double v = vtotal;
  if (doublescan) v *= 2;
  if (interlace) v /= 2;
  if (htotal == 0 || v <= 0 || dot_clock == 0) return 0;
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(dot_clock) / (htotal * v)));
}

std::vector<DisplayDevice> RandrDisplayApi::devices() {
  Session s(display_name_);
  if (!s.ok()) return {};
  // If this reply is missing, no device is marked primary, but the list is still returned.
  Reply<xcb_randr_get_output_primary_reply_t> primary(
      xcb_randr_get_output_primary_reply(s.conn(), xcb_randr_get_output_primary(s.conn(), s.root()), nullptr));
  const std::string provider = s.provider_name();
  std::vector<DisplayDevice> out;
  for (auto o : s.outputs()) {
    auto info = s.output_info(o);
    if (!info) continue;
    DisplayDevice d;
    d.name = Session::output_name(info.get());
    d.adapter = provider.empty() ? d.name : provider;
    d.primary = primary && primary->output == o;
    // A CRTC alone is not enough: it must also be showing a mode. Outputs that fail this are still
    // listed, as not attached.
    if (info->crtc != XCB_NONE) {
      auto crtc = s.crtc_info(info->crtc);
      d.attached = crtc && crtc->mode != XCB_NONE;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Gives the mode's own size, without rotation: a 1920x1080 mode turned by 90 degrees still reads
// 1920x1080.
std::optional<DisplayMode> RandrDisplayApi::current_mode(const std::string& device) {
  Session s(display_name_);
  if (!s.ok()) return std::nullopt;
  auto found = s.find_output(device);
  if (!found || found->second->crtc == XCB_NONE) return std::nullopt;
  auto crtc = s.crtc_info(found->second->crtc);
  if (!crtc || crtc->mode == XCB_NONE) return std::nullopt;
  const auto* m = s.mode_info(crtc->mode);
  if (!m) return std::nullopt;
  return to_mode(*m);
}

std::vector<DisplayMode> RandrDisplayApi::modes(const std::string& device) {
  Session s(display_name_);
  if (!s.ok()) return {};
  auto found = s.find_output(device);
  if (!found) return {};
  std::vector<DisplayMode> out;
  // Equal entries may appear, since timings of 59.94 and 60 Hz both round to 60.
  for (const auto& e : s.output_modes(found->second.get())) out.push_back(e.mode);
  return out;
}

std::int32_t RandrDisplayApi::change_mode(const std::string& device, const DisplayMode& mode, DisplayChange how) {
  Session s(display_name_);
  if (!s.ok()) return kDisplayChangeFailed;
  auto found = s.find_output(device);
  if (!found) return kDisplayChangeBadParam;
  auto& [output, info] = *found;
  const auto offered = s.output_modes(info.get());
  // Where several timings round to the same rate, the first in the output's order is taken.
  auto pick = std::find_if(offered.begin(), offered.end(), [&](const ModeEntry& e) { return e.mode == mode; });
  if (pick == offered.end()) return kDisplayChangeBadMode;
  // An output that is off is not switched on here: its place and rotation are taken from the CRTC
  // that already drives it.
  if (info->crtc == XCB_NONE) return kDisplayChangeFailed;
  auto target = s.crtc_info(info->crtc);
  if (!target || target->mode == XCB_NONE) return kDisplayChangeFailed;

  // The screen must hold every CRTC once this one shows the new mode.
  std::uint32_t need_w = 0, need_h = 0;
  // Builds the bounding box from the origin. With 1920x1080 at (0,0) and this output at (1920,0)
  // going to 2560x1440, the need is 4480x1440.
  for (auto c : s.crtcs()) {
    std::uint32_t x, y, w, h;
    if (c == info->crtc) {
      // Positions are signed; a negative one cast straight to unsigned would wrap to a huge value,
      // so it is raised to 0 first.
      x = static_cast<std::uint32_t>(std::max<int>(target->x, 0));
      y = static_cast<std::uint32_t>(std::max<int>(target->y, 0));
      // A mode's size is unrotated, so a quarter turn swaps it: 1920x1080 takes 1080 across and
      // 1920 down. The other CRTCs report sizes with rotation already applied.
      w = rotated(target->rotation) ? mode.height : mode.width;
      h = rotated(target->rotation) ? mode.width : mode.height;
    } else {
      auto ci = s.crtc_info(c);
      if (!ci || ci->mode == XCB_NONE) continue;
      x = static_cast<std::uint32_t>(std::max<int>(ci->x, 0));
      y = static_cast<std::uint32_t>(std::max<int>(ci->y, 0));
      w = ci->width;
      h = ci->height;
    }
    need_w = std::max(need_w, x + w);
    need_h = std::max(need_h, y + h);
  }
  Reply<xcb_randr_get_screen_size_range_reply_t> range(
      xcb_randr_get_screen_size_range_reply(s.conn(), xcb_randr_get_screen_size_range(s.conn(), s.root()), nullptr));
  if (!range || need_w > range->max_width || need_h > range->max_height) return kDisplayChangeBadMode;
  need_w = std::max<std::uint32_t>(need_w, range->min_width);
  need_h = std::max<std::uint32_t>(need_h, range->min_height);
  // Up to here only queries were sent, so a test changes nothing on the server.
  if (how == DisplayChange::Test) return kDisplayChangeSuccessful;

  xcb_screen_t* screen = nullptr;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(s.conn())); it.rem; xcb_screen_next(&it))
    if (it.data->root == s.root()) screen = it.data;
  Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(s.conn(), xcb_get_geometry(s.conn(), s.root()), nullptr));
  if (!screen || !geo) return kDisplayChangeFailed;
  const std::uint32_t cur_w = geo->width, cur_h = geo->height;
  // Keep the screen's physical density while its size changes.
  auto mm = [&](std::uint32_t px, std::uint32_t cur_px, std::uint16_t cur_mm) {
    // Scales in proportion: 1920 px at 508 mm grown to 3840 px becomes 1016 mm. A current size of
    // 0 would divide by zero, so the pixel count is used instead.
    return static_cast<std::uint32_t>(cur_px ? std::llround(static_cast<double>(px) * cur_mm / cur_px) : px);
  };
  auto set_size = [&](std::uint32_t w, std::uint32_t h) {
    return checked(s.conn(), xcb_randr_set_screen_size_checked(s.conn(), s.root(), static_cast<std::uint16_t>(w),
                                                               static_cast<std::uint16_t>(h),
                                                               mm(w, cur_w, screen->width_in_millimeters),
                                                               mm(h, cur_h, screen->height_in_millimeters)));
  };

  // Other clients' requests wait until the ungrab, so none acts on the half-changed layout. Do not
  // return between the two calls.
  xcb_grab_server(s.conn());
  std::int32_t result = kDisplayChangeSuccessful;
  // The server refuses a CRTC that reaches outside the screen and a screen too small for its
  // active CRTCs, so the larger size of each axis comes first. From 3840x1080 to a need of
  // 1920x1200 it grows to 3840x1200, then shrinks to 1920x1200.
  const std::uint32_t grow_w = std::max(cur_w, need_w), grow_h = std::max(cur_h, need_h);
  const bool grew = grow_w != cur_w || grow_h != cur_h;
  if (grew && !set_size(grow_w, grow_h)) result = kDisplayChangeFailed;
  if (result == kDisplayChangeSuccessful) {
    auto* outs = xcb_randr_get_crtc_info_outputs(target.get());
    const int n = xcb_randr_get_crtc_info_outputs_length(target.get());
    // Passes all the outputs the CRTC already drives, not just the named one, so that clones stay
    // on it.
    Reply<xcb_randr_set_crtc_config_reply_t> set(xcb_randr_set_crtc_config_reply(
        s.conn(),
        xcb_randr_set_crtc_config(s.conn(), info->crtc, XCB_CURRENT_TIME, s.config_time(), target->x, target->y,
                                  pick->id, target->rotation, static_cast<std::uint32_t>(n), outs),
        nullptr));
    // A null reply is a failed request; a status other than success is the server declining, for
    // instance because the configuration changed after the session read it.
    if (!set || set->status != XCB_RANDR_SET_CONFIG_SUCCESS) {
      result = kDisplayChangeFailed;
      if (grew) (void)set_size(cur_w, cur_h);
    } else if (need_w != grow_w || need_h != grow_h) {
      (void)set_size(need_w, need_h);  // the picture fits; a screen left larger only wastes memory
    }
  }
  xcb_ungrab_server(s.conn());
  // XCB buffers requests, so the flush is what sends the ungrab out now.
  xcb_flush(s.conn());
  return result;
}

}  // namespace tovali
