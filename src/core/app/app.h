#pragma once
// core/app: the floor every subsystem stands on. The App handle, the shared
// state, configuration, settings, the dispatcher and its replies, the saved
// files and the runtime. It includes only core/records, util and the
// platform interfaces; what needs a subsystem lives in core/wiring.
//
// The application handle every command, hook and background loop receives:
// the shared state, the configuration, the platform services and the runtime.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "core/app/config.h"
#include "core/app/data_dir_lock.h"
#include "core/app/runtime.h"
#include "core/app/saved_state.h"
#include "core/app/state.h"
#include "platform/autostart.h"
#include "platform/callback_listener.h"
#include "platform/clock.h"
#include "platform/connect_probe.h"
#include "platform/display_api.h"
#include "platform/env.h"
#include "platform/event_sink.h"
#include "platform/file_ops.h"
#include "platform/http_client.h"
#include "platform/known_folders.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/revealer.h"
#include "platform/secret_store.h"
#include "platform/state_writer.h"
#include "platform/system_info.h"
#include "platform/system_tools.h"

namespace tovali {

class AccountRuntime;
class Dispatcher;
class Watcher;

// Platform services. The host fills these before start-up; every pointer is
// non-null afterwards (App supplies harmless defaults where it can).
struct Platform {
  const Clock* clock = nullptr;
  // How long the watcher's poll has waited for its moves; default: the steady clock.
  const Stopwatch* stopwatch = nullptr;
  Autostart* autostart = nullptr;
  EventSink* events = nullptr;
  ProcessRunner* processes = nullptr;  // default: every start fails with a clear sentence
  Launcher* launcher = nullptr;        // default: every launch fails with a clear sentence
  const Env* env = nullptr;            // default: this process's environment
  // File Shield; null means the facility is missing and its commands say so.
  FileOps* file_ops = nullptr;
  KnownFolders* known_folders = nullptr;
  Opener* opener = nullptr;
  Revealer* revealer = nullptr;
  // Desktop notifications; null where the host has none (headless runs).
  Notifier* notifier = nullptr;
  // Displays and their modes; default: no display to list or change.
  DisplayApi* display = nullptr;
  // Writes state files; null: the real atomic write.
  StateWriter* state_writer = nullptr;
  // The technician's system tools, chosen once by the host: the Linux
  // desktop's on Linux. Default: every tool is not available on this system.
  SystemTools* system_tools = nullptr;
  // The snapshot's readings, chosen by the host; default: nothing can be read.
  SystemInfo* system_info = nullptr;
  // The snapshot's connect timing; default: every probe fails.
  ConnectProbe* connect_probe = nullptr;
  HttpClient* http = nullptr;                            // default: every request fails
  SecretStore* secrets = nullptr;                        // default: every protect refused
  CallbackListenerFactory* callback_listener = nullptr;  // null: Google sign-in cannot listen
};

// Built with its services and its command table by make_app (core/wiring);
// constructed alone, it has no commands bound and no account runtime.
class App {
 public:
  App(Config config, Platform platform, Runtime::Options runtime_options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppState state;
  const Config config;
  Platform platform;

  // Every state file, each with its save lock (taken before any field lock).
  SavedFiles saved;
  // Held from start-up for the life of the process (see DataDirLock).
  DataDirLock data_dir_lock;
  // The running watcher, set and cleared by the watcher itself, so a restore
  // can tell it of the file it puts back; null when none runs.
  Guarded<Watcher*> watcher{nullptr};

  Dispatcher& dispatcher() { return *dispatcher_; }
  Runtime& runtime() { return *runtime_; }
  AccountRuntime& account() { return *account_; }
  // Set once by the wiring, which knows the type: the account's runtime, how
  // to delete it and how to stop its thread before the rest goes.
  void set_account(AccountRuntime* account, void (*destroy)(AccountRuntime*), void (*stop)(AccountRuntime&)) {
    account_ = {account, destroy};
    stop_account_ = stop;
  }

  std::uint64_t now_secs() const;

  // Quit: asks running work to stop early (the technician's cancel flag and
  // `stopping`) and refuses new commands; returns at once.
  void begin_shutdown();
  // begin_shutdown, then waits at most `limit` for what runs. True when
  // nothing is left running.
  bool shut_down(std::chrono::milliseconds limit);
  // Long loops (a folder scan) check this between steps.
  bool stopping() const { return stopping_.load(); }
  // Copy of data_dir (taken and released at once).
  std::optional<std::filesystem::path> data_dir();

 private:
  std::atomic<bool> stopping_{false};
  NullEventSink null_events_;
  UnavailableProcessRunner no_processes_;
  UnavailableLauncher no_launcher_;
  NoDisplayApi no_display_;
  UnavailableSystemTools no_tools_;
  NoConnectProbe no_probe_;
  UnavailableSystemInfo no_info_;
  UnavailableHttpClient no_http_;
  UnavailableSecretStore no_secrets_;
  std::unique_ptr<AccountRuntime, void (*)(AccountRuntime*)> account_{nullptr, nullptr};
  void (*stop_account_)(AccountRuntime&) = nullptr;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<Runtime> runtime_;  // destroyed first: drains tasks while the rest lives
};

}  // namespace tovali
