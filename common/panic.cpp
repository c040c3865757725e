#include "common/panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace tl {
namespace {
std::atomic<PanicHook> g_hook{nullptr};
}

void set_panic_hook(PanicHook hook) { g_hook.store(hook); }

void panic(std::string_view message) {
  if (auto hook = g_hook.load()) hook(message);
  std::fputs("panic: ", stderr);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  // No destructors of other threads' objects run: the process state may be broken.
  _exit(kPanicExitCode);
}

}  // namespace tl
