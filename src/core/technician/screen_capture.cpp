/*
 * Takes one screenshot through the platform's system tools and hands it back as a data URL. The
 * tool writes a JPEG into a fresh folder; its printed markers and the file itself then decide
 * between a picture and a failure text. File and folder are removed before the result is returned.
 * The shared cancel flag is looked at before the capture and again after the removal, so a stop
 * also discards a picture already taken.
 */
#include "core/technician/screen_capture.h"

#include <chrono>
#include <cstdlib>

#include "core/app/app.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

// An unset, empty or relative TMPDIR falls back to /tmp; a relative one would depend on the
// current directory.
fs::path temp_root(const Env& env) {
  auto t = env.get("TMPDIR");
  if (t && !t->empty() && fs::path(*t).is_absolute()) return *t;
  return "/tmp";
}

// A fresh folder only this user can enter, so nobody else can plant or
// swap the file between the capture and the read.
Result<fs::path> private_folder(const Env& env) { return make_private_folder(temp_root(env), "tovali-capture-"); }

// A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
// number, so it becomes 0.
std::uint64_t millis_since_epoch(const Clock& clock) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

Json to_json(const ScreenCapture& c) {
  Json j = Json::object();
  j["imageDataUrl"] = c.image_data_url;
  j["note"] = c.note;
  j["bytes"] = c.bytes;
  return j;
}

Result<ScreenCapture> capture_screen_task(App& app, bool consent) {
  app.state.cancel_requested.exchange(false);
  if (!consent) return fail("Screen capture needs your explicit consent first. Nothing was captured.");
  if (app.state.cancel_requested.load()) return fail("Stopped before capture. Nothing was captured.");

  auto folder = private_folder(*app.platform.env);
  if (!folder.ok())
    return fail("Screen capture failed: no private temporary folder could be made (" + folder.error().message +
                "). Nothing was captured.");
  const fs::path path = *folder / ("tovali-screen-" + std::to_string(process_id()) + "-" +
                                   std::to_string(millis_since_epoch(*app.platform.clock)) + ".jpg");

  const ToolOutput run = app.platform.system_tools->capture_screen(path);
  const std::string out = run.text.value_or("");

  // Being a lambda, it can return early on each failure and still come back to the removal below.
  // A return straight from the task would leave the picture on disk.
  auto judged = [&]() -> Result<ScreenCapture> {
    const bool file = anything_at(path);
    // Success needs both the OK marker and a file. Without the marker, an error marker or a
    // missing file fails here, but a file with neither marker goes on and is judged by its content
    // size.
    if (!(out.find("TOVALI_CAPTURE_OK") != std::string::npos && file)) {
      if (out.find("TOVALI_CAPTURE_ERROR") != std::string::npos)
        return fail("Screen capture failed: " + trim_unicode(out) +
                    ". Try again; if it keeps failing, tell Tovali support this exact message.");
      if (!file) {
        if (app.platform.system_tools->form() == PlatformForm::Linux)
          return fail(
              "Screen capture failed on this Linux system (the X display gave no image). Try again with Tovali in the "
              "foreground.");
        return fail(
            "Screen capture failed on Windows (PowerShell produced no image). Try again with Tovali in the "
            "foreground.");
      }
    }
    auto bytes = read_file_checked(path);
    if (!bytes.ok()) return fail("Could not read screenshot: " + bytes.error().message);
    // The read succeeded but found no file, so it has gone since the check above; this is reported
    // as the system's "no such file" error.
    if (!bytes->has_value()) return fail("Could not read screenshot: " + os_error_text(ENOENT));
    const std::string& jpeg = **bytes;
    if (jpeg.size() < kMinCaptureBytes)
      return fail(
          "Screenshot came back empty. On macOS, allow Screen Recording for Tovali in System Settings > Privacy & "
          "Security, then try again.");
    if (jpeg.size() > kMaxCaptureBytes) return fail("Screenshot is too large to send (over 1.5 MB).");
    // The last field counts JPEG bytes, not the URL's length: base64 turns 1,500,000 bytes, the
    // most allowed, into 2,000,000 characters.
    return ScreenCapture{"data:image/jpeg;base64," + base64_encode(jpeg), std::string(kCaptureNote), jpeg.size()};
  };
  Result<ScreenCapture> result = judged();

  // Whatever happened above, nothing of the picture stays on disk.
  (void)remove_path(path);
  (void)remove_tree(*folder);

  // Comes after the removal so that the message is true, and takes precedence over `result`, even
  // over a failure.
  if (app.state.cancel_requested.load()) return fail("Stopped. Screenshot was deleted and not sent.");
  return result;
}

}  // namespace tovali
