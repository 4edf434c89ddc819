#pragma once
// Which font families this machine has, as the web view's font lookup
// would find them (fontconfig). Main thread only.

#include <map>
#include <string>
#include <string_view>

namespace tovali::gtkhost {

class FontPresence {
 public:
  // True when a font of that family is installed, or the font
  // configuration names a particular font for it (an alias such as a
  // metric-compatible stand-in); false only when asking for it gives the
  // same font as asking for a family that does not exist.
  bool operator()(std::string_view family);

 private:
  std::map<std::string, bool, std::less<>> known_;
  std::string fallback_;  // the font a family that does not exist gets
  bool ready_ = false;
};

// Whether this WebKitGTK reads a font keyword as a font. Up to 2.50 it
// reads system-ui, -apple-system and the ui- families as family names that
// no font has: a stack goes on to its next family, after a font match for
// every face the page uses (a third of the page's first layout). Later
// versions may read them, so they keep every keyword.
bool webkit_reads_font_keyword(std::string_view keyword);

}  // namespace tovali::gtkhost
