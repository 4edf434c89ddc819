/*
 * Drives a host through start-up in a fixed order, from the single-instance check to the event
 * loop, and turns the outcome into an exit code. The first failing step ends the start, so later
 * steps can count on the earlier ones. Context building alone runs on a separate thread, which is
 * joined before the application is built.
 */
#include "core/wiring/run.h"

#include <pthread.h>
#include <cstdio>
#include <cstring>
#include <exception>

#include "util/files.h"

namespace tovali {
namespace {

struct ThreadJob {
  const std::function<void()>* fn;
  std::string fault;
  bool failed = false;
};

void* thread_main(void* p) {
  auto* job = static_cast<ThreadJob*>(p);
  // An exception that left a thread's start function would end the process, so its text is carried
  // back in the job instead.
  try {
    (*job->fn)();
  } catch (const std::exception& e) {
    job->failed = true;
    job->fault = e.what();
  } catch (...) {
    job->failed = true;
    job->fault = "unknown fault";
  }
  return nullptr;
}

int fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return kFatalExitCode;
}

}  // namespace

Result<void> run_on_large_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t tid;
  ThreadJob job{&fn, {}, false};
  if (err == 0) err = pthread_create(&tid, &attr, thread_main, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) return fail("unable to create thread with 8MiB stack: " + os_error_text(err), error_code::kThread);
  // The job lives on this stack and the new thread writes to it, so it is read only after the
  // join.
  pthread_join(tid, nullptr);
  if (job.failed) return fail(job.fault, error_code::kFault);
  return ok();
}

int run(RunHost& host) {
  auto build_error = [](const Error& e) { return fatal("error while running Tovali: " + e.message); };

  auto first = host.register_single_instance(
      [&host](std::vector<std::string> args, std::string cwd) { host.on_second_instance(args, cwd); });
  if (!first.ok()) return build_error(first.error());
  if (!*first) return 0;  // the running copy shows its window
  if (auto r = host.register_autostart({"--minimized"}); !r.ok()) return build_error(r.error());
  if (auto r = host.register_notifications(); !r.ok()) return build_error(r.error());
  if (auto r = host.register_opener(); !r.ok()) return build_error(r.error());
  if (auto r = host.register_dialogs(); !r.ok()) return build_error(r.error());

  auto ctx = run_on_large_stack(kContextStackBytes, [&host] { host.build_context(); });
  if (!ctx.ok()) {
    // A thread that could not be created has a message that stands alone; a fault inside
    // build_context gets the prefix.
    if (ctx.error().code == error_code::kThread) return fatal(ctx.error().message);
    return fatal("the generated application context failed during creation: " + ctx.error().message);
  }

  if (auto r = host.build_application(); !r.ok()) return build_error(r.error());

  bool setup_failed = false;
  std::string setup_error;
  // The loop returns only an int, so a set-up failure is carried out through the two locals. It
  // then outranks the loop's own code: "tray unavailable" ends as "Tovali could not start: tray
  // unavailable" and 101.
  int code = host.run_event_loop([&]() -> Result<void> {
    auto r = host.setup();
    if (!r.ok()) {
      setup_failed = true;
      setup_error = r.error().message;
    }
    return r;
  });
  if (setup_failed) return fatal("Tovali could not start: " + setup_error);
  return code;
}

}  // namespace tovali
