/*
 * Load tries each name once, in order, and keeps the outcome; Address resolves functions through
 * that handle and sets an error text on any failure.
 */
#include "shared_library.h"

#include <dlfcn.h>

bool SharedLibrary::Load() {
  if (tried_) return handle_ != nullptr;
  tried_ = true;
  for (const char* name : names_) {
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle_) return true;
  }
  const char* why = dlerror();
  // The reason is dlerror's, while the message names the first entry.
  error_ = std::string("cannot load ") + *names_.begin() + (why ? std::string(": ") + why : std::string());
  return false;
}

void* SharedLibrary::Address(const char* name) {
  if (!Load()) return nullptr;
  void* address = dlsym(handle_, name);
  if (!address) error_ = std::string("missing ") + name + " in " + *names_.begin();
  return address;
}
