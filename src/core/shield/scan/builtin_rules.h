#pragma once
#include <string>

namespace tovali {

// BUILTIN_RULES: the compiled-in rule text (CR LF line ends). It is kept
// scrambled in the executable (see hidden_text.h) and decoded on first use.
const std::string& BUILTIN_RULES();

}  // namespace tovali
