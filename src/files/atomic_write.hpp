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

// A symbolic link is followed and the file it names replaced (the link stays). An existing file keeps
// its mode and owner; one with several hard links, or whose owner a new file could not keep, is
// written in place after a copy of its old content beside it (put back if the write fails, removed
// after). `mode` is a new file's permission before the umask; a new file needs a UTF-8 name. Missing
// folders are not created.
std::expected<void, std::string> write_file_atomic(std::string_view target, std::span<const std::uint8_t> bytes,
                                                   mode_t mode = 0666);

}  // namespace app_lib::files
