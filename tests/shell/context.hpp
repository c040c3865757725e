#pragma once
// The application context the shell tests start with: one window, an authority made of empty tables.
#include <memory>

#include "shell/acl.hpp"
#include "shell/config.hpp"

namespace shell_test {

inline tl::shell::Context test_context() {
  tl::shell::Context c;
  c.config.identifier = "com.example.test";
  c.config.windows.push_back(tl::shell::WindowConfig{});
  c.authority = std::make_shared<tl::shell::acl::Authority>(tl::shell::acl::Catalogue{}, tl::shell::acl::CommandTable{},
                                                            tl::shell::acl::CommandTable{}, false);
  return c;
}

}  // namespace shell_test
