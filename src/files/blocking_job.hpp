#pragma once
// Disk work of an asynchronous command, run on the blocking pool while the command's task waits.
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "shell/runtime.hpp"

namespace app_lib::files {

// A job that failed answers its description. The result travels beside the future, not in it: GCC 12
// misreads a future of an expected holding a vector at -O3 (-Wfree-nonheap-object).
template <class F>
std::invoke_result_t<F> on_blocking_pool(F job) {
  auto result = std::make_shared<std::optional<std::invoke_result_t<F>>>();
  auto done = tl::shell::Runtime::global().spawn_blocking([result, job = std::move(job)]() mutable { *result = job(); });
  try {
    done.get();
    return std::move(**result);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("task failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("task failed"));
  }
}

}  // namespace app_lib::files
