/*
 * Starts a private X server for tests and prepares its RandR output with the requested modes. The
 * constructor spawns the server, reads its display number through a pipe, adds the modes over a
 * short-lived connection and then switches to the first mode through RandrDisplayApi. The display
 * name, which ok() tests, is stored only once all of that has worked. The process id is stored as
 * soon as the spawn succeeds, so the destructor also ends a server whose later set-up failed.
 */
#include "xvfb_randr.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/randr_display.h"

extern char** environ;

namespace tovali::test {
namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";

// Blanking intervals typical of a real mode; the clock gives the exact rate.
bool add_mode(xcb_connection_t* c, xcb_window_t root, xcb_randr_output_t out, const DisplayMode& m) {
  const std::string name =
      std::to_string(m.width) + "x" + std::to_string(m.height) + "_" + std::to_string(m.refresh_hz);
  xcb_randr_mode_info_t info{};
  info.width = static_cast<std::uint16_t>(m.width);
  info.height = static_cast<std::uint16_t>(m.height);
  info.htotal = static_cast<std::uint16_t>(m.width + 160);
  info.vtotal = static_cast<std::uint16_t>(m.height + 40);
  // RandR clients derive the rate as dot clock / (htotal * vtotal). For 1920x1080 at 60 the totals
  // are 2080 and 1120 and the clock is 139776000, which divides back to exactly 60.
  info.dot_clock = static_cast<std::uint32_t>(info.htotal) * info.vtotal * m.refresh_hz;
  info.name_len = static_cast<std::uint16_t>(name.size());
  auto* made = xcb_randr_create_mode_reply(
      c, xcb_randr_create_mode(c, root, info, static_cast<std::uint32_t>(name.size()), name.c_str()), nullptr);
  if (!made) return false;
  auto id = made->mode;
  std::free(made);
  // This request has no reply, so the checked form is used: waiting for its error, null on
  // success, tells whether the mode was attached.
  auto* err = xcb_request_check(c, xcb_randr_add_output_mode_checked(c, out, id));
  std::free(err);
  return err == nullptr;
}

}  // namespace

XvfbRandr::XvfbRandr(std::uint32_t max_w, std::uint32_t max_h, const std::vector<DisplayMode>& modes) {
  if (::access(kXvfb, X_OK) != 0) {
    why_ = "Xvfb is not installed";
    return;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // Xvfb writes its display number to this descriptor once it accepts clients.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  const std::string screen = std::to_string(max_w) + "x" + std::to_string(max_h) + "x24";
  // By default an X server resets when its last client leaves; -noreset keeps the added modes once
  // the set-up connection is closed below.
  std::vector<std::string> args = {kXvfb, "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must not change or go away before the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, kXvfb, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  ::close(devnull);
  if (rc != 0) {
    ::close(fds[0]);
    why_ = "could not start Xvfb";
    return;
  }
  pid_ = pid;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char buf[32];
  // Each wait lasts at most ten seconds. The parent has closed its own write end, so a server that
  // exits early shows up as end of file instead of using up the wait.
  while (::poll(&p, 1, 10000) > 0) {
    auto n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    why_ = "Xvfb gave no display number";
    return;
  }
  const std::string display = ":" + number;

  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    why_ = "could not connect to Xvfb";
    return;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* res = xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr);
  bool added = res && xcb_randr_get_screen_resources_current_outputs_length(res) > 0;
  if (added) {
    auto out = xcb_randr_get_screen_resources_current_outputs(res)[0];
    for (const auto& m : modes) added = added && add_mode(c, root, out, m);
  }
  std::free(res);
  xcb_disconnect(c);
  if (!added) {
    why_ = "could not add RandR modes";
    return;
  }
  RandrDisplayApi api(display);
  auto devices = api.devices();
  if (devices.empty() || modes.empty() || api.change_mode(devices[0].name, modes[0], DisplayChange::Apply) != 0) {
    why_ = "could not start on the first mode";
    return;
  }
  display_ = display;
}

XvfbRandr::~XvfbRandr() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Opens a new connection on each call; 0 x 0 means the server could not be asked.
std::pair<std::uint32_t, std::uint32_t> XvfbRandr::screen_size() const {
  xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
  std::pair<std::uint32_t, std::uint32_t> size{0, 0};
  if (!xcb_connection_has_error(c)) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr)) {
      size = {g->width, g->height};
      std::free(g);
    }
  }
  // xcb_connect returns an object even on failure, so it is released on both paths.
  xcb_disconnect(c);
  return size;
}

}  // namespace tovali::test
