#include "host/gtk/font_presence.h"

#include <fontconfig/fontconfig.h>

namespace tovali::gtkhost {

namespace {

constexpr const char* kNoSuchFamily = "tovali no such family 0c3f";

struct Match {
  bool ok = false;
  bool same_family = false;
  std::string font;  // file and face index
};

Match match_family(const std::string& family) {
  Match m;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return m;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!font) return m;
  m.ok = true;
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i)
    if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family.c_str())) == 0) m.same_family = true;
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch) m.font = reinterpret_cast<const char*>(file);
  if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch) m.font += "#" + std::to_string(index);
  FcPatternDestroy(font);
  return m;
}

}  // namespace

bool FontPresence::operator()(std::string_view family) {
  if (auto it = known_.find(family); it != known_.end()) return it->second;
  bool present = true;  // in doubt, the family stays
  if (!ready_) {
    ready_ = true;
    Match none = match_family(kNoSuchFamily);
    if (none.ok && !none.font.empty()) fallback_ = none.font;
  }
  if (!fallback_.empty()) {
    Match m = match_family(std::string(family));
    present = !m.ok || m.same_family || m.font != fallback_;
  }
  known_.emplace(std::string(family), present);
  return present;
}

}  // namespace tovali::gtkhost
