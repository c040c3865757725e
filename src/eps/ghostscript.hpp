#pragma once
// Ghostscript, an outside program the user may have installed: finding it on every call, and turning
// one EPS file into PDF with it in a private temporary folder under a time limit.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app_lib::eps {

// OSTREL_GHOSTSCRIPT when it names an executable file, else "gs" in the first absolute folder of the
// search path that has it. Nothing is cached.
std::optional<std::string> find_ghostscript();

inline constexpr std::chrono::seconds kGhostscriptTimeLimit{90};

// The PDF bytes, or one text for the user.
std::expected<std::vector<std::uint8_t>, std::string> run_ghostscript(const std::string& program,
                                                                      std::span<const std::uint8_t> eps);

// The detail of a failed conversion: the first line of the error output that mentions "error" in any
// case, at most 200 characters; empty when there is none or the output is not UTF-8.
std::string error_detail(const std::string& error_output);

#ifdef TL_TEST_HOOKS
void set_ghostscript_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit);
#endif

}  // namespace app_lib::eps
