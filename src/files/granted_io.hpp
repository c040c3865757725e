#pragma once
// Reading and writing the files granted in this run: the grant is checked on every call, reads are
// capped at 512 MiB, writes at 1 GiB and go through write_file_atomic.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"

namespace tl::shell {
class App;
}

namespace app_lib::files {

class FileGrants;
struct Grants;

inline constexpr std::uint64_t kReadCap = 536'870'912;
inline constexpr std::uint64_t kWriteCap = 1'073'741'824;
inline constexpr const char* kPathHeader = "x-ostrel-path";

inline constexpr const char* kReadRefused = "열기 창에서 고른 파일만 읽을 수 있습니다.";
inline constexpr const char* kReadTooLarge = "파일이 너무 큽니다. 512MB까지 열 수 있습니다.";
inline constexpr const char* kNoBody = "저장할 내용을 받지 못했습니다.";
inline constexpr const char* kNoPath = "저장할 위치를 받지 못했습니다.";
inline constexpr const char* kReadNotRegular = "일반 파일이 아니어서(FIFO, 장치 등) 열 수 없습니다.";
inline constexpr const char* kBodyTooLarge = "파일이 너무 큽니다.";
inline constexpr const char* kWriteRefused =
    "저장 위치를 다시 골라주세요. 이번 실행 중 저장·열기 창에서 고른 파일에만 쓸 수 있습니다.";

// The whole regular file at a real path (no link on the way: ELOOP), when its metadata says at most
// kReadCap bytes; a FIFO or device is refused before it is read.
std::expected<tl::shell::Bytes, std::string> read_file_capped(const std::string& path);
// %XX (either case) is one byte, everything else itself ("+" too); the bytes must be UTF-8.
std::optional<std::string> percent_decode_path(std::string_view text);

// The checks of a write request after the gate, in their order: the decoded target, or the refusal.
// `grants` is locked only for the grant check.
std::expected<std::string, std::string> check_write_request(FileGrants& grants, bool raw_body,
                                                            std::optional<std::string_view> path_header,
                                                            std::uint64_t body_size);

std::expected<tl::shell::Bytes, std::string> read_granted_file(tl::shell::App& app, FileGrants& grants,
                                                               const std::string& path);
// The body of the call is the new content; the header x-ostrel-path its target.
std::expected<void, std::string> write_granted_file(tl::shell::App& app, FileGrants& grants,
                                                    const tl::shell::Invocation& call);

}  // namespace app_lib::files
