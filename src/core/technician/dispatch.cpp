#include "core/technician/dispatch.h"

#include "core/app/app.h"
#include "core/technician/actions.h"
#include "util/dir_fd.h"

namespace tovali {

Outcome clear_tovali_cache(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return fail("Tovali data folder unavailable.");
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  const std::filesystem::path cache = *data_dir / kCacheFolderName;
  // Opened without following a link, and every entry judged and removed
  // relative to that one handle, so a link swapped in mid-way leads nowhere.
  if (auto dir = open_dir_path(cache, Links::NoFollow); dir.ok()) {
    (void)list_dir(*dir, [&](std::string_view name, EntryKind) {
      auto st = stat_at(*dir, name);
      if (!st.ok() || !st->regular) return true;
      if (!remove_file_at(*dir, std::string(name), false).ok()) return true;
      ++count;
      bytes += st->size;
      return true;
    });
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
  TOVALI_TRY_ASSIGN(const ActionParam checked, parse_action_param(*row, param, app.platform.system_tools->form()));
  if (row->reach != ActionReach::Tools) return fail(not_here);
  return row->run(ActionContext{app, data_dir}, checked);
}

}  // namespace tovali
