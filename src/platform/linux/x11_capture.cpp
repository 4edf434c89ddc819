#include "platform/linux/x11_capture.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tovali {
namespace {

ToolOutput capture_error(const std::string& why) { return ToolOutput::printed("TOVALI_CAPTURE_ERROR: " + why); }

int mask_shift(std::uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// Area average of the source pixels under each destination pixel.
std::vector<unsigned char> scale_rgb(const std::vector<unsigned char>& src, int w, int h, int nw, int nh) {
  if (nw == w && nh == h) return src;
  std::vector<unsigned char> out(static_cast<std::size_t>(nw) * nh * 3);
  for (int y = 0; y < nh; ++y) {
    int y0 = static_cast<int>(static_cast<long long>(y) * h / nh);
    int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(y + 1) * h / nh));
    for (int x = 0; x < nw; ++x) {
      int x0 = static_cast<int>(static_cast<long long>(x) * w / nw);
      int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(x + 1) * w / nw));
      unsigned long sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 3; ++c) sum[c] += src[(static_cast<std::size_t>(sy) * w + sx) * 3 + c];
      unsigned long n = static_cast<unsigned long>(y1 - y0) * static_cast<unsigned long>(x1 - x0);
      for (int c = 0; c < 3; ++c)
        out[(static_cast<std::size_t>(y) * nw + x) * 3 + c] = static_cast<unsigned char>(sum[c] / n);
    }
  }
  return out;
}

// Writes with the encoder's default quality; false on any I/O failure.
bool write_jpeg(const std::filesystem::path& path, const std::vector<unsigned char>& rgb, int w, int h,
                std::string& why) {
  // O_EXCL: the file is new, never one that was planted at that name.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    why = "could not open the image file";
    return false;
  }
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(&rgb[static_cast<std::size_t>(cinfo.next_scanline) * w * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) why = "could not write the image file";
  return ok;
}

}  // namespace

std::pair<int, int> capture_scaled_size(int width, int height) {
  double scale = std::min(1.0, static_cast<double>(kCaptureMaxWidth) / width);
  int nw = std::max(1, static_cast<int>(std::nearbyint(width * scale)));
  int nh = std::max(1, static_cast<int>(std::nearbyint(height * scale)));
  return {nw, nh};
}

ToolOutput capture_x11_to_jpeg(const std::optional<std::string>& display, const std::filesystem::path& jpeg_path) {
  int screen_no = 0;
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> conn(
      xcb_connect(display ? display->c_str() : nullptr, &screen_no), xcb_disconnect);
  if (!conn || xcb_connection_has_error(conn.get()))
    return capture_error("no X display to capture (Tovali captures X11 desktops only)");

  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return capture_error("the X display has no screen");
  const xcb_screen_t* screen = it.data;
  const int w = screen->width_in_pixels, h = screen->height_in_pixels;
  if (w <= 0 || h <= 0) return capture_error("the X screen has no area");

  // The root visual's channel masks say where red, green and blue sit.
  const xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual) visual = v.data;
  if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR)
    return capture_error("the X screen is not a true-colour display");

  xcb_generic_error_t* err = nullptr;
  std::unique_ptr<xcb_get_image_reply_t, void (*)(void*)> img(
      xcb_get_image_reply(conn.get(),
                          xcb_get_image(conn.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                        static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u),
                          &err),
      std::free);
  if (err || !img) {
    std::string why =
        "the X server refused to hand over the screen (error " + std::to_string(err ? err->error_code : 0) + ")";
    std::free(err);
    return capture_error(why);
  }
  const std::uint8_t* data = xcb_get_image_data(img.get());
  const std::size_t len = static_cast<std::size_t>(xcb_get_image_data_length(img.get()));
  // Z pixmaps of depth 24/32 come as 32 bits per pixel in the server's
  // byte order; that is every true-colour X server in use today.
  const std::size_t stride = len / static_cast<std::size_t>(h);
  if (img->depth < 24 || stride < static_cast<std::size_t>(w) * 4)
    return capture_error("unsupported X pixel format (depth " + std::to_string(img->depth) + ")");
  const bool msb = xcb_get_setup(conn.get())->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  const int rs = mask_shift(visual->red_mask), gs = mask_shift(visual->green_mask), bs = mask_shift(visual->blue_mask);

  std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = data + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      std::uint32_t px =
          msb ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
              : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
      unsigned char* o = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      o[0] = static_cast<unsigned char>((px & visual->red_mask) >> rs);
      o[1] = static_cast<unsigned char>((px & visual->green_mask) >> gs);
      o[2] = static_cast<unsigned char>((px & visual->blue_mask) >> bs);
    }
  }
  img.reset();
  conn.reset();

  auto [nw, nh] = capture_scaled_size(w, h);
  std::string why;
  if (!write_jpeg(jpeg_path, scale_rgb(rgb, w, h, nw, nh), nw, nh, why)) return capture_error(why);
  return ToolOutput::printed("TOVALI_CAPTURE_OK");
}

}  // namespace tovali
