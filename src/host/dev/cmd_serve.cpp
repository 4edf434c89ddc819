// tovali-dev serve: the page, its policy and the bridge on 127.0.0.1 for
// browser tests. Standard output carries exactly the lines a test reads:
// "TOVALI_UI_URL=…" once when ready, "TOVALI_DIALOG_OPEN=<options>"
// whenever the page opens the file dialog, and "TOVALI_NOTIFICATION=<title
// and body>" for each desktop notification; the test answers each dialog
// with one line on standard input (a JSON path, list of paths or null).

#include "host/dev/cmd_serve.h"

#include <signal.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/app/app.h"
#include "core/app/config.h"
#include "host/bridge/context.h"
#include "host/bridge/event_hub.h"
#include "host/bridge/loopback_host.h"
#include "host/dev/headless.h"
#include "platform/dialog_provider.h"
#include "util/json.h"
#include "util/text.h"

namespace tovali::dev {

namespace {

std::mutex g_stdout_mu;

void print_line(const std::string& line) {
  std::lock_guard lock(g_stdout_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The open dialog scripted through standard input: each open prints its
// options and takes the next answer line; end of input cancels.
class StdinDialogs final : public DialogProvider {
 public:
  void start() {
    reader_ = std::thread([this] { read_loop(); });
    reader_.detach();  // blocked in read(); the process ends around it
  }

  void open(const OpenDialogOptions& o, std::function<void(DialogChoice)> done) override {
    Json opts = Json::object();
    opts["title"] = o.title;
    opts["directory"] = o.directory;
    opts["multiple"] = o.multiple;
    opts["defaultPath"] = json_or_null(o.default_path);
    {
      std::lock_guard lock(mu_);
      if (eof_) {
        done(std::nullopt);
        return;
      }
      pending_.push_back(std::move(done));
    }
    print_line("TOVALI_DIALOG_OPEN=" + to_compact_json(opts));
  }

 private:
  static DialogChoice parse_answer(const std::string& line) {
    auto j = parse_json(line);
    if (!j) return std::vector<std::string>{line};
    if (j->is_string()) return std::vector<std::string>{j->get<std::string>()};
    if (j->is_array()) {
      auto list = json_to_string_list(*j);
      if (list) return *list;
    }
    return std::nullopt;
  }

  void read_loop() {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::function<void(DialogChoice)> done;
      {
        std::lock_guard lock(mu_);
        if (pending_.empty()) continue;  // an answer nobody asked for
        done = std::move(pending_.front());
        pending_.pop_front();
      }
      done(parse_answer(line));
    }
    std::deque<std::function<void(DialogChoice)>> left;
    {
      std::lock_guard lock(mu_);
      eof_ = true;
      left.swap(pending_);
    }
    for (auto& d : left) d(std::nullopt);
  }

  std::mutex mu_;
  std::deque<std::function<void(DialogChoice)>> pending_;
  bool eof_ = false;
  std::thread reader_;
};

int usage() {
  std::fprintf(
      stderr,
      "usage: tovali-dev serve [--preview] [--background] [--data-dir DIR] [--config FILE] [--unsealed-session]\n");
  return 2;
}

}  // namespace

int cmd_serve(int argc, char** argv) {
  bool preview = false, background = false, unsealed = false;
  std::optional<std::string> data_dir, config_file;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--preview") preview = true;
    else if (a == "--background") background = true;
    else if (a == "--unsealed-session") unsealed = true;
    else if (a == "--data-dir" && i + 1 < argc) data_dir = argv[++i];
    else if (a == "--config" && i + 1 < argc) config_file = argv[++i];
    else return usage();
  }
  auto loaded = load_dev_config(config_file);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
    return 1;
  }
  Config config = loaded->config;

  // Signals are taken by sigwait below; every thread started from here on
  // inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  bridge::Context ctx = bridge::build_app_context(config, !preview);
  bridge::EventHub events;
  LineNotifier notifier(print_line);
  HeadlessApp headless(config, data_dir ? std::optional<std::filesystem::path>(*data_dir) : std::nullopt, &events,
                       &notifier, nullptr, unsealed);
  if (auto r = headless.start(background, loaded->ignored_file); !r.ok()) {
    std::fprintf(stderr, "start-up failed: %s\n", r.error().message.c_str());
    return 101;
  }
  App& app = headless.app();

  StdinDialogs dialogs;
  bridge::LoopbackHost host(ctx, preview ? nullptr : &app.dispatcher(), &events, &dialogs);
  auto started = host.start();
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 1;
  }
  dialogs.start();
  print_line("TOVALI_UI_URL=" + host.ui_url());

  int sig = 0;
  sigwait(&stop_signals, &sig);
  host.stop();
  return 0;
}

}  // namespace tovali::dev
