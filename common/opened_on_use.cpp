/*
 * Wraps dlopen and dlsym so that a failure leaves its reason in the caller's error; the first
 * message is kept, since later failures write only to an empty one.
 */
#include "common/opened_on_use.hpp"

#include <dlfcn.h>

namespace tl::on_use {

void* open(const char* soname, std::string& error) {
  void* h = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr && error.empty()) {
    const char* e = ::dlerror();
    error = e != nullptr ? e : std::string("cannot load ") + soname;
  }
  return h;
}

void* symbol(void* handle, const char* soname, const char* name, std::string& error) {
  if (handle == nullptr) return nullptr;
  void* f = ::dlsym(handle, name);
  if (f == nullptr && error.empty()) error = std::string(soname) + " has no " + name;
  return f;
}

}  // namespace tl::on_use
