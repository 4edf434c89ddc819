#pragma once
#include <deque>
#include <mutex>
#include <vector>

#include "platform/dialog_provider.h"

namespace tovali {

// Answers each open() at once with the next scripted choice (cancelled when
// none is left) and records the options it was asked with.
class FakeDialogProvider final : public DialogProvider {
 public:
  void push_choice(DialogChoice choice);
  void open(const OpenDialogOptions& options, std::function<void(DialogChoice)> done) override;
  std::vector<OpenDialogOptions> calls() const;

 private:
  mutable std::mutex mu_;
  std::deque<DialogChoice> choices_;
  std::vector<OpenDialogOptions> calls_;
};

}  // namespace tovali
