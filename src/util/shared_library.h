#pragma once
// Libraries opened when first needed instead of linked, so a session that
// never needs one does not load it. Their functions are looked up by name,
// each typed from the library's own header.

#include <dlfcn.h>

#include <string>

namespace tovali {

// The library, kept open for the life of the process (its exit handlers
// must find its code still there); null, with `why` set, when it cannot be
// opened.
inline void* open_shared_library(const std::string& name, std::string& why) {
  void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = dlerror();
    why = e ? e : name;
  }
  return lib;
}

template <typename F>
bool bind_symbol(void* library, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(library, name));
  return fn != nullptr;
}

}  // namespace tovali
