/*
 * Decides whether a font family is present by comparing two fontconfig matches: one for a made-up
 * name, remembered as the fallback font, and one for the family itself. Answers are cached per
 * name for the life of the object, so a font installed later does not change an answer already
 * given.
 */
#include "host/gtk/font_presence.h"

#include <fontconfig/fontconfig.h>
#include <webkit2/webkit2.h>

#include <array>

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
  // FcFontMatch expects a pattern that has been through both substitutions; the first one applies
  // the configuration's aliases.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!font) return m;
  m.ok = true;
  FcChar8* name = nullptr;
  // A font can carry several family names, so each one is compared.
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i)
    if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family.c_str())) == 0) m.same_family = true;
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch) m.font = reinterpret_cast<const char*>(file);
  // A collection file holds several faces, so the index is part of the identity: "a.ttc#0" and
  // "a.ttc#1" are different fonts.
  if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch) m.font += "#" + std::to_string(index);
  FcPatternDestroy(font);
  return m;
}

}  // namespace

bool FontPresence::operator()(std::string_view family) {
  if (auto it = known_.find(family); it != known_.end()) return it->second;
  bool present = true;  // in doubt, the family stays
  // The flag is set before the lookup, so a failed lookup is not repeated; `fallback_` then stays
  // empty and each family counts as present.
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

bool webkit_reads_font_keyword(std::string_view keyword) {
  static constexpr std::array<std::string_view, 6> kPassedOver = {"system-ui",     "-apple-system", "ui-serif",
                                                                  "ui-sans-serif", "ui-monospace",  "ui-rounded"};
  // 2.50 passes over the six keywords; 2.51 does not.
  const bool known_version = webkit_get_major_version() == 2 && webkit_get_minor_version() <= 50;
  if (!known_version) return true;
  for (auto k : kPassedOver)
    if (keyword == k) return false;
  return true;
}

}  // namespace tovali::gtkhost
