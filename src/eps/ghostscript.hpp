#pragma once
// Ghostscript, an outside program the user may have installed: finding it on every call, and turning
// one EPS file into PDF with it in a private temporary folder under a time limit, sealed off from the
// user's other files and from other runs, and never outliving the application.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace app_lib::eps {

// OSTREL_GHOSTSCRIPT when it names an executable file, else "gs" in the first absolute folder of the
// search path that has it. Nothing is cached.
std::optional<std::string> find_ghostscript();

inline constexpr std::chrono::seconds kGhostscriptTimeLimit{90};
// The address space Ghostscript may map: a program that allocates without end stops there.
inline constexpr std::uint64_t kGhostscriptMemoryLimit = std::uint64_t{1} << 30;
inline constexpr std::string_view kGhostscriptOutOfMemory =
    "EPS 변환에 메모리가 너무 많이 필요합니다. PDF로 내보내 다시 가져와주세요.";
// The bytes each file Ghostscript writes may hold (the PDF and its own temporary files): a small
// program can write hundreds of megabytes a second, which would fill the disk and then the memory
// the PDF is read into.
inline constexpr std::uint64_t kGhostscriptFileLimit = std::uint64_t{512} << 20;
inline constexpr std::string_view kGhostscriptTooLarge = "EPS 변환 결과가 너무 큽니다. PDF로 내보내 다시 가져와주세요.";
inline constexpr std::string_view kRunFolderPrefix = "ostrel-eps-";

// Exactly what the program sees of the environment for a run in `folder`: its private temporary
// folder inside the run's folder, and nothing inherited.
std::vector<std::string> ghostscript_environment(const std::string& folder);

// The PDF bytes, or one text for the user.
std::expected<std::vector<std::uint8_t>, std::string> run_ghostscript(const std::string& program,
                                                                      std::span<const std::uint8_t> eps);

// The detail of a failed conversion: the first line of the error output that mentions "error" in any
// case, at most 200 characters; empty when there is none or the output is not UTF-8.
std::string error_detail(const std::string& error_output);

// The process id in a run folder's name ("ostrel-eps-" + id + "-" + hexadecimal digits).
std::optional<pid_t> run_folder_owner(std::string_view name);
// Removes this user's run folders in the temporary folder that no running process owns: left by an
// application that was killed while it converted.
void sweep_stale_run_folders();

#ifdef TL_TEST_HOOKS
void set_ghostscript_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit);
void set_ghostscript_file_limit_for_tests(std::optional<std::uint64_t> bytes);
#endif

}  // namespace app_lib::eps
