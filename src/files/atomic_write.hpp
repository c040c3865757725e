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
// The write-failure text with the system's text for `err`.
std::string write_failure(int err);
// A temporary name beside `name`: "." + name + "." + 12 random lowercase hex digits + ".ostrel-tmp", the
// form the sweep of stale temporaries knows.
std::string temp_name_for(const std::string& name);

// Refusals that leave the old file as it is.
inline constexpr const char* kHardLinked =
    "이 파일은 다른 이름(하드 링크)으로도 연결되어 있어 안전하게 바꿀 수 없습니다. 다른 이름으로 저장해주세요. "
    "기존 파일은 그대로입니다.";
inline constexpr const char* kReadOnly =
    "읽기 전용 파일이라 저장할 수 없습니다. 쓰기 권한을 확인하거나 다른 이름으로 저장해주세요. 기존 파일은 "
    "그대로입니다.";
inline constexpr const char* kOtherOwner =
    "다른 사용자의 파일이라 안전하게 바꿀 수 없습니다. 다른 이름으로 저장해주세요. 기존 파일은 그대로입니다.";
inline constexpr const char* kForeignLink =
    "다른 사용자가 공용 폴더에 만든 링크라 따라가서 저장할 수 없습니다. 다른 이름으로 저장해주세요. 기존 파일은 "
    "그대로입니다.";
inline constexpr const char* kNotRegularTarget =
    "일반 파일이 아닌 것(FIFO, 장치 등)에는 저장할 수 없습니다. 기존 파일은 그대로입니다.";

enum class Links {
  Follow,   // a link at the target is followed and the file it names replaced (the link stays); in a
            // sticky world-writable folder only a link of this user or of the folder's owner
  Replace,  // a link at the target is itself replaced by the new file
};

// An existing file keeps its mode and owner. Refused, the old file kept: a file with several hard
// links, a file this user could not write in place (read-only), one whose owner a new file could not
// keep, and a FIFO, socket or device. `mode` is a new file's permission before the umask; a new file
// needs a UTF-8 name. Missing folders are not created. Our temporary files that killed writes of
// earlier processes left in the folder are removed first.
std::expected<void, std::string> write_file_atomic(std::string_view target, std::span<const std::uint8_t> bytes,
                                                   mode_t mode = 0666, Links links = Links::Follow);
// The same into an open folder (its descriptor, for example from open_folder_no_links); a link named
// `name` there is replaced, not followed.
std::expected<void, std::string> write_file_atomic_at(int folder, const std::string& name,
                                                      std::span<const std::uint8_t> bytes, mode_t mode = 0666);

}  // namespace app_lib::files
