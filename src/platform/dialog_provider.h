#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovali {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "pdf"
};

struct OpenDialogOptions {
  std::string title;
  bool directory = false;  // choose a folder instead of a file
  bool multiple = false;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

// The chosen paths, or none when the user cancelled.
using DialogChoice = std::optional<std::vector<std::string>>;

// The native open-file / open-folder dialog. open() may be called from any
// thread and returns at once; `done` is called exactly once, on any thread,
// when the user has chosen or cancelled.
class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  virtual void open(const OpenDialogOptions& options, std::function<void(DialogChoice)> done) = 0;
};

}  // namespace tovali
