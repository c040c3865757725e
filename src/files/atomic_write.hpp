#pragma once
// Replacing a file in one step: a new temporary file beside the target, written and flushed to the
// disk, then renamed over the target. A failure or a crash leaves the old file whole.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace app_lib::files {

inline constexpr const char* kNoFolder = "저장할 폴더를 찾을 수 없습니다.";
inline constexpr const char* kBadFileName = "저장할 파일 이름을 확인해주세요.";

// The operating system's text for an error number.
std::string os_error_text(int err);

// `mode` is the new file's permission before the umask. Missing folders are not created.
std::expected<void, std::string> write_file_atomic(std::string_view target, std::span<const std::uint8_t> bytes,
                                                   mode_t mode = 0666);

}  // namespace app_lib::files
