// The Linux capture against a real X server: Xvfb with a drawn desktop,
// captured, scaled and decoded again.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <xcb/xcb.h>

#include <cstdio>

#include "core/app/app.h"
#include "core/technician/screen_capture.h"
#include "daemons.h"
#include "platform/fake/fake_env.h"
#include "platform/linux/linux_system_tools.h"
#include "platform/linux/posix_process.h"
#include "platform/linux/x11_capture.h"
#include "util/files.h"

namespace tovali::tech_test {
namespace {

// An Xvfb of one screen, on the display number it picks itself.
class TestXServer {
 public:
  // Starts the server and waits until it has reported its display number. If a step fails,
  // display_ stays empty, and the tests take that as the sign to skip.
  TestXServer(int w, int h) {
    if (!executable("/usr/bin/Xvfb")) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::string size = std::to_string(w) + "x" + std::to_string(h) + "x24";
    // With -displayfd the server chooses a free display and writes its number to descriptor 3.
    // -noreset matters because paint() disconnects before the capture connects: a server that
    // resets after its last client leaves would lose the drawing.
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3",       "-screen", "0", size,
                                     "-nolisten",     "tcp",        "-noreset"};
    // Holds pointers into argv, so argv must not change or go away before the spawn. The list ends
    // with a null pointer, as posix_spawn requires.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Puts the pipe's write end at the number named in the arguments, in the child only.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns an error number instead of setting pid_ reliably, so a failure puts pid_
    // back to 0, which both the read below and the destructor test.
    if (::posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, cargv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    char buf[16] = {};
    // Blocks until the server writes its number or exits. Closing our copy of the write end first
    // is what lets an early exit end the read.
    ssize_t n = pid_ ? ::read(fds[0], buf, sizeof buf - 1) : 0;
    ::close(fds[0]);
    // Drops the final newline if there is one: "99\n" is 3 bytes, of which 2 are kept, giving
    // ":99".
    if (n > 0) display_ = ":" + std::string(buf, static_cast<std::size_t>(n - (buf[n - 1] == '\n')));
  }
  ~TestXServer() {
    // The guard is needed because kill with process 0 would signal the test's own process group.
    // The wait afterwards reaps the child.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  const std::string& display() const { return display_; }

  // Paints the root: left half red, right half blue, a white square in the
  // middle.
  bool paint() {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display_.c_str(), &screen);
    if (xcb_connection_has_error(c)) return false;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto fill = [&](std::uint32_t color, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
      xcb_gcontext_t gc = xcb_generate_id(c);
      std::uint32_t v[] = {color};
      xcb_create_gc(c, gc, s->root, XCB_GC_FOREGROUND, v);
      xcb_rectangle_t r{x, y, w, h};
      xcb_poly_fill_rectangle(c, s->root, gc, 1, &r);
      xcb_free_gc(c, gc);
    };
    // The right half starts at W / 2 and is W - W / 2 wide, so an odd width leaves no unpainted
    // column.
    const auto W = s->width_in_pixels, H = s->height_in_pixels;
    fill(0xff0000, 0, 0, static_cast<std::uint16_t>(W / 2), H);
    fill(0x0000ff, static_cast<std::int16_t>(W / 2), 0, static_cast<std::uint16_t>(W - W / 2), H);
    fill(0xffffff, static_cast<std::int16_t>(W / 2 - 50), static_cast<std::int16_t>(H / 2 - 50), 100, 100);
    // Requests are buffered and sent without waiting, so a reply is needed before disconnecting.
    // The reply is allocated by xcb and belongs to the caller, hence the free.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: drawn
    xcb_disconnect(c);
    return true;
  }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // Rows are packed with three bytes per pixel. With a width of 4, the pixel at x 1, y 2 starts at
  // (2 * 4 + 1) * 3 = 27. Coordinates are not checked.
  const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

Decoded decode(const std::string& jpeg) {
  Decoded d;
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  // The library reads from this memory without copying it, so the string must stay alive until
  // decoding ends.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
    // Has to come after the header is read, which sets a default, and before decompression starts,
    // which fixes the output format.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    d.width = static_cast<int>(cinfo.output_width);
    d.height = static_cast<int>(cinfo.output_height);
    d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects the row
    // to fill.
    while (cinfo.output_scanline < cinfo.output_height) {
      unsigned char* row = &d.rgb[static_cast<std::size_t>(cinfo.output_scanline) * d.width * 3];
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return d;
}

TEST(X11Capture, ScaledSizes) {
  // Widths above 1280 are reduced to it and the height follows: 3840 is divided by 3, so 1080
  // becomes 360. The height has no limit of its own, as 1280 by 1024 stays unchanged.
  EXPECT_EQ(capture_scaled_size(3840, 1080), (std::pair{1280, 360}));
  EXPECT_EQ(capture_scaled_size(1024, 768), (std::pair{1024, 768}));
  EXPECT_EQ(capture_scaled_size(1280, 1024), (std::pair{1280, 1024}));
  EXPECT_EQ(capture_scaled_size(2560, 3), (std::pair{1280, 2}));  // 1.5 rounds to even
  EXPECT_EQ(capture_scaled_size(5120, 2), (std::pair{1280, 1}));  // at least one pixel
}

TEST(X11Capture, RealDesktopOfTwoMonitorsAndOfOne) {
  // The wide screen is scaled down and the small one is kept, so both paths run against a real
  // server.
  for (auto [w, h, want_w, want_h] : {std::tuple{3840, 1080, 1280, 360}, std::tuple{1024, 768, 1024, 768}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    TestXServer x(w, h);
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(x.paint());
    test::TempDir tmp;
    auto out = capture_x11_to_jpeg(x.display(), tmp / "shot.jpg");
    ASSERT_EQ(out.text, "TOVALI_CAPTURE_OK");
    auto bytes = read_file(tmp / "shot.jpg");
    ASSERT_TRUE(bytes);
    auto img = decode(*bytes);
    ASSERT_EQ(img.width, want_w);
    ASSERT_EQ(img.height, want_h);
    // Not blank: red on the left, blue on the right, white in the middle.
    const unsigned char* left = img.at(img.width / 8, img.height / 8);
    const unsigned char* right = img.at(img.width * 7 / 8, img.height / 8);
    const unsigned char* mid = img.at(img.width / 2, img.height / 2);
    // The limits are loose because JPEG and scaling alter colours slightly. Pure white sums to
    // 765, while pure red or blue reaches 255, so 600 separates the centre from both halves.
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_GT(right[2], 200);
    EXPECT_LT(right[0], 60);
    EXPECT_GT(mid[0] + mid[1] + mid[2], 600);
  }
}

TEST(X11Capture, TheCommandOnTheLinuxLayer) {
  TestXServer x(1600, 900);
  if (x.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(x.paint());
  test::TempDir tmp;
  // Points temporary files at a directory of this test, so the last check can see what the capture
  // leaves behind.
  FakeEnv env{{"TMPDIR", tmp.path().native()}};
  PosixProcessRunner runner;
  PosixLauncher launcher;
  LinuxSystemTools::Options o;
  o.x_display = x.display();
  LinuxSystemTools tools(runner, launcher, o);
  App app(Config{}, Platform{.env = &env, .system_tools = &tools});
  auto c = capture_screen_task(app, true);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_TRUE(c->image_data_url.starts_with("data:image/jpeg;base64,/9j/")) << c->image_data_url.substr(0, 40);
  EXPECT_GT(c->bytes, 1000u);
  // The picture is returned in memory, so the file it passed through must be gone by now.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(X11Capture, NoDisplayIsAnErrorMarkerAndNoFile) {
  test::TempDir tmp;
  // A display number on which no server is expected, so connecting fails. The failure must come
  // back as marker text, with no partial file left at the target path.
  auto out = capture_x11_to_jpeg(std::string(":987654"), tmp / "shot.jpg");
  EXPECT_EQ(out.text, "TOVALI_CAPTURE_ERROR: no X display to capture (Tovali captures X11 desktops only)");
  EXPECT_FALSE(std::filesystem::exists(tmp / "shot.jpg"));
}

}  // namespace
}  // namespace tovali::tech_test
