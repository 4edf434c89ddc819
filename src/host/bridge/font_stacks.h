#pragma once
// The style sheet's font stacks without the named families this machine
// does not have. A web view asked for "IBM Plex Sans", system-ui,
// sans-serif looks up every named family of the list again for each weight
// and size the page uses; on a machine without it each miss is a full font
// match, about a fifth of the page's work before its first paint. Dropping
// a family the engine would pass over anyway leaves the same font on
// screen: it changes no text, no size and no face where the family is
// installed.

#include <functional>
#include <string>
#include <string_view>

namespace tovali::bridge {

// Answers whether the machine has a font family of this name (or one the
// font configuration stands in for it). Any doubt must answer true.
using FamilyPresent = std::function<bool(std::string_view family)>;

// Answers whether the web engine reads a keyword (system-ui, ui-monospace,
// -apple-system and the like) as a font of its own. One it does not read
// is a family name to it, looked up and passed over like any other.
using KeywordRead = std::function<bool(std::string_view keyword)>;

// Every keyword read: what an engine not known to pass one over gets.
bool every_keyword_read(std::string_view keyword);

// `css` with each font stack (a `font-family` value, or a custom property
// holding a list of families that ends with a generic one) keeping only
// the families `present` accepts, the keywords the engine reads and its
// last, generic, family. A keyword the engine does not read is asked about
// as a family. A value that is not a plain list of family names is left
// exactly as it is.
std::string trim_font_stacks(std::string_view css, const FamilyPresent& present,
                             const KeywordRead& keyword_read = every_keyword_read);

}  // namespace tovali::bridge
