/*
 * Ties the application together at start-up and takes it apart at quit. Construction replaces
 * missing platform services with fallbacks before the dispatcher and the runtime are built.
 * Quitting sets the stop flags, refuses new work and then waits, and destruction drains the
 * runtime before it ends the account's thread.
 */
#include "core/app/app.h"

#include "core/app/dispatcher.h"
#include "core/app/time.h"

namespace tovali {

App::App(Config cfg, Platform platform_services, Runtime::Options runtime_options)
    : config(std::move(cfg)), platform(platform_services) {
  // Fallbacks such as null_events_ are members of this App, so pointers to them last as long as it
  // does. Services not listed here, such as file_ops, may stay null.
  if (!platform.clock) platform.clock = &system_clock();
  if (!platform.stopwatch) platform.stopwatch = &steady_stopwatch();
  if (!platform.events) platform.events = &null_events_;
  if (!platform.processes) platform.processes = &no_processes_;
  if (!platform.launcher) platform.launcher = &no_launcher_;
  if (!platform.env) platform.env = &process_env();
  if (!platform.display) platform.display = &no_display_;
  if (!platform.connect_probe) platform.connect_probe = &no_probe_;
  if (!platform.http) platform.http = &no_http_;
  if (!platform.secrets) platform.secrets = &no_secrets_;
  if (!platform.system_tools) platform.system_tools = &no_tools_;
  if (!platform.system_info) platform.system_info = &no_info_;
  dispatcher_ = std::make_unique<Dispatcher>(*this);
  runtime_ = std::make_unique<Runtime>(runtime_options);
}

App::~App() {
  // Let running tasks finish while the state they touch still exists.
  runtime_.reset();
  // The sync thread reaches the app through account(): end it first.
  if (account_ && stop_account_) stop_account_(*account_);
  // Must follow the stop call, since the thread still uses the object deleted here.
  account_.reset();
}

void App::begin_shutdown() {
  stopping_ = true;
  state.cancel_requested = true;
  runtime_->stop_accepting();
}

bool App::shut_down(std::chrono::milliseconds limit) {
  begin_shutdown();
  return runtime_->wait_idle(limit);
}

std::uint64_t App::now_secs() const { return tovali::now_secs(*platform.clock); }

std::optional<std::filesystem::path> App::data_dir() { return state.data_dir.copy(); }

}  // namespace tovali
