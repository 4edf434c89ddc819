// `tovali-dev invoke`: runs the whole start-up headless (fake window and
// tray, autostart entry inside the data folder) on a data folder, then one command, and prints
// its reply as JSON. Errors print as a JSON string with exit code 1.

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/app/setup.h"
#include "core/util/json.h"
#include "platform/fake/fake_window.h"
#include "platform/linux/desktop_open.h"
#include "platform/linux/linux_file_ops.h"
#include "platform/linux/posix_process.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_data_dir.h"
#include "platform/linux/xdg_known_folders.h"

namespace tovali::dev {

int cmd_invoke(int argc, char** argv) {
  std::optional<std::string> data_dir;
  bool background = false;
  std::vector<std::string> positional;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data-dir" && i + 1 < argc) data_dir = argv[++i];
    else if (a == "--background") background = true;
    else positional.push_back(a);
  }
  if (positional.empty() || positional.size() > 2) {
    std::fprintf(stderr, "usage: tovali-dev invoke [--data-dir DIR] [--background] NAME ['JSON']\n");
    return 2;
  }
  const std::string& name = positional[0];
  auto args = parse_json(positional.size() > 1 ? positional[1] : "{}");
  if (!args.ok()) {
    std::fprintf(stderr, "arguments are not valid JSON: %s\n", args.error().message.c_str());
    return 2;
  }

  // Autostart is the real XDG entry, kept inside the data folder so a dev
  // run never touches the user's session start-up.
  std::filesystem::path entry_base = data_dir ? std::filesystem::path(*data_dir) : std::filesystem::temp_directory_path() / "tovali-dev";
  XdgAutostart autostart(entry_base / "dev-autostart" / (std::string(kAppIdentifier) + ".desktop"), "/proc/self/exe");
  PosixProcessRunner processes;
  PosixLauncher launcher;
  LinuxFileOps file_ops;
  XdgKnownFolders known_folders(process_env());
  XdgOpener opener(launcher);
  FileManagerRevealer revealer(processes, launcher);
  App app(Config{}, Platform{.autostart = &autostart,
                             .processes = &processes,
                             .launcher = &launcher,
                             .file_ops = &file_ops,
                             .known_folders = &known_folders,
                             .opener = &opener,
                             .revealer = &revealer});

  FakeDataDir fixed_dir;
  XdgDataDir xdg_dir(kAppIdentifier);
  if (data_dir) fixed_dir.dir = *data_dir;
  FakeWindowHost window;
  FakeTray tray;
  SetupPlatform setup{.data_dir = data_dir ? static_cast<DataDir*>(&fixed_dir) : &xdg_dir, .window = &window, .tray = &tray};
  (void)background;  // background work joins with the watcher and sync
  auto r = setup_app(app, setup, {"tovali-dev", "--minimized"});
  if (!r.ok()) {
    std::fprintf(stderr, "start-up failed: %s\n", r.error().message.c_str());
    return 101;
  }

  std::mutex mu;
  std::condition_variable cv;
  bool done = false, ok = false;
  Json value;
  app.dispatcher().dispatch(name, *args, Reply([&](bool o, const Json& v) {
    std::lock_guard lock(mu);
    ok = o;
    value = v;
    done = true;
    cv.notify_all();
  }));
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  std::printf("%s\n", to_pretty_json(value).c_str());
  return ok ? 0 : 1;
}

}  // namespace tovali::dev
