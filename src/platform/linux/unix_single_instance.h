#pragma once
#include <filesystem>
#include <optional>

#include "platform/single_instance.h"

namespace tovali {

// A per-user lock file plus an AF_UNIX socket in a private (0700) folder
// under $XDG_RUNTIME_DIR. The primary accepts a hand-over only from a peer
// of the same uid (SO_PEERCRED). The object must outlive the process's use
// of it: its listener thread runs until exit.
class UnixSingleInstance final : public SingleInstance {
 public:
  explicit UnixSingleInstance(std::filesystem::path runtime_dir);
  // $XDG_RUNTIME_DIR/<id>, else /tmp/<id>-<uid>.
  static std::filesystem::path default_runtime_dir(const std::string& app_id);
  ~UnixSingleInstance() override;

  Result<Role> acquire(const std::vector<std::string>& args, const std::string& cwd, OnSecond on_second) override;

 private:
  Result<void> prepare_dir();
  Result<Role> hand_over(const std::vector<std::string>& args, const std::string& cwd);
  void listen_loop(OnSecond on_second);

  std::filesystem::path dir_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

}  // namespace tovali
