/*
 * Answers process runs and launches from what a test scripted, starting nothing. Both fakes log a
 * call under their mutex before settling its answer, so failed starts are logged too.
 */
#include "platform/fake/fake_process.h"

namespace tovali {

Result<ProcessOutcome> FakeProcessRunner::run(const ProcessSpec& spec) {
  Responder r;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(spec);
    // Copied under the lock but called after its release, so a responder may itself use `calls()`
    // without deadlocking.
    r = respond;
  }
  // Calling an empty std::function would throw, so an unset responder becomes a start failure.
  if (!r) return start_failure();
  return r(spec);
}

std::vector<ProcessSpec> FakeProcessRunner::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

ProcessOutcome FakeProcessRunner::exited(int code, std::string out, std::string err) {
  ProcessOutcome o;
  o.end = ProcessEnd::Exited;
  o.exit_code = code;
  o.out = std::move(out);
  o.err = std::move(err);
  return o;
}

ProcessOutcome FakeProcessRunner::timed_out() {
  ProcessOutcome o;
  o.end = ProcessEnd::TimedOut;
  return o;
}

Error FakeProcessRunner::start_failure(std::string text) {
  return fail(std::move(text), std::string(kProcessStartFailed));
}

Result<void> FakeLauncher::launch(const std::string& program, const std::vector<std::string>& args) {
  std::lock_guard lock(mu_);
  calls_.push_back({program, args});
  if (fail_with) return fail(*fail_with, std::string(kProcessStartFailed));
  return ok();
}

std::vector<FakeLauncher::Call> FakeLauncher::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace tovali
