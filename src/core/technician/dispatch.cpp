#include "core/technician/dispatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/technician/actions.h"

namespace tovali {

Outcome clear_tovali_cache(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return fail("Tovali data folder unavailable.");
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  const std::filesystem::path cache = *data_dir / kCacheFolderName;
  // Opened without following a link, and every entry judged and removed
  // relative to that one handle, so a link swapped in mid-way leads nowhere.
  int dfd = ::open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd >= 0) {
    if (DIR* d = ::fdopendir(dfd)) {
      while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(dfd, e->d_name, 0) != 0) continue;
        ++count;
        bytes += static_cast<std::uint64_t>(st.st_size);
      }
      ::closedir(d);  // closes dfd too
    } else {
      ::close(dfd);
    }
  }
  return "Cleared " + std::to_string(count) + " Tovali cache file(s), freeing about " + std::to_string(bytes / 1024) +
         " KB. Settings and history were kept.";
}

Outcome dispatch_action(App& app, std::string_view id, const std::optional<std::string>& param,
                        const std::optional<std::filesystem::path>& data_dir) {
  const std::string not_here = "Action '" + std::string(id) + "' is not executable here.";
  const AllowedAction* row = find_action(id);
  if (!row) {
    // An unknown id is checked as taking no parameter, then refused.
    TOVALI_TRY(validate_action_param(id, param));
    return fail(not_here);
  }
  TOVALI_TRY_ASSIGN(const ActionParam checked, parse_action_param(*row, param));
  if (row->reach != ActionReach::Tools) return fail(not_here);
  return row->run(ActionContext{app, data_dir}, checked);
}

}  // namespace tovali
