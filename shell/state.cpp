/*
 * Turns a type's mangled name into readable C++, or gives the raw name when demangling fails.
 */
#include "shell/state.hpp"

namespace tl::shell {

std::string type_name(const std::type_info& info) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(info.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : info.name();
  std::free(demangled);
  return name;
}

}  // namespace tl::shell
