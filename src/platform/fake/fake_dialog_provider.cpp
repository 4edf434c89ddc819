/*
 * Plays back queued choices first in, first out, calling back on the caller's thread before open()
 * returns.
 */
#include "platform/fake/fake_dialog_provider.h"

namespace tovali {

void FakeDialogProvider::push_choice(DialogChoice choice) {
  std::lock_guard lock(mu_);
  choices_.push_back(std::move(choice));
}

void FakeDialogProvider::open(const OpenDialogOptions& options, std::function<void(DialogChoice)> done) {
  DialogChoice choice;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(options);
    if (!choices_.empty()) {
      choice = std::move(choices_.front());
      choices_.pop_front();
    }
  }
  // Runs after the lock is released, so the callback may call open() or calls() without
  // deadlocking.
  done(std::move(choice));
}

std::vector<OpenDialogOptions> FakeDialogProvider::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace tovali
