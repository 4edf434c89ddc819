#pragma once
// Real desktop services for the Linux-layer tests, each private to one
// test: a PulseAudio server with a null sink (under its own D-Bus session
// when dbus-run-session is there), a keyfile settings backend, and the
// environment that points programs at them.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace tovali::tech_test {

inline bool executable(const char* p) { return ::access(p, X_OK) == 0; }

class TestAudioServer {
 public:
  TestAudioServer() {
    if (!executable("/usr/bin/pulseaudio") || !executable("/usr/bin/pactl")) return;
    std::filesystem::create_directories(tmp_ / "run");
    socket_ = (tmp_ / "native").native();
    std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + tmp_.path().native(),
                                     "XDG_RUNTIME_DIR=" + (tmp_ / "run").native()};
    if (executable("/usr/bin/dbus-run-session")) argv.insert(argv.end(), {"/usr/bin/dbus-run-session", "--"});
    argv.insert(argv.end(), {"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                             "--disallow-module-loading=no", "--load=module-null-sink sink_name=tovali_test",
                             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_});
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group: stopped as one
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, (tmp_ / "server.log").c_str(), O_WRONLY | O_CREAT, 0600);
    if (::posix_spawn(&pid_, argv[0].c_str(), &fa, &attr, cargv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // Ready once its socket answers (a start-up wait, bounded).
    for (int i = 0; pid_ && i < 200 && !ready_; ++i) {
      ready_ =
          std::filesystem::exists(socket_) &&
          ::system(("/usr/bin/env PULSE_SERVER=unix:" + socket_ + " /usr/bin/pactl info >/dev/null 2>&1").c_str()) == 0;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~TestAudioServer() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool ready() const { return ready_; }
  std::string env() const { return "PULSE_SERVER=unix:" + socket_; }
  // The null sink's volume as pactl prints it, read outside Tovali.
  std::string pactl(const std::string& args) const {
    std::string cmd = "/usr/bin/env LC_ALL=C " + env() + " /usr/bin/pactl " + args + " 2>&1";
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
      char buf[512];
      while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
      ::pclose(f);
    }
    return out;
  }

 private:
  test::TempDir tmp_;
  std::string socket_;
  pid_t pid_ = 0;
  bool ready_ = false;
};

}  // namespace tovali::tech_test
