// Library entries: listing, reading, writing and removing the JSON files of a kind's folder. The front
// end owns their content; nothing here parses it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>

#include "src/auth/state.hpp"
#include "src/files/atomic_write.hpp"
#include "src/files/utf8.hpp"
#include "src/library/folders.hpp"

namespace app_lib {

namespace fs = std::filesystem;
using files::os_error_text;

namespace {

constexpr const char* kBadName = "허용되지 않는 라이브러리 파일 이름입니다.";
constexpr const char* kTooLarge = "라이브러리 파일이 너무 큽니다.";

std::expected<fs::path, std::string> entry_path(tl::shell::App& app, const std::string& kind, const std::string& name) {
  auto folder = library_folder(app, kind);
  if (!folder) return std::unexpected(folder.error());
  if (auto ok = check_library_entry_name(name); !ok) return std::unexpected(ok.error());
  return fs::path(*folder) / name;
}

}  // namespace

std::expected<void, std::string> check_library_entry_name(const std::string& name) {
  auto refuse = [] { return std::unexpected(std::string(kBadName)); };
  if (name.empty()) return refuse();
  for (char c : name)
    if (c == '\0' || c == '/' || c == '\\' || c == ':') return refuse();
  if (name.front() == '.' || name.find("..") != std::string::npos) return refuse();
  if (name != "folders.ostrel-library.json" && !name.ends_with(".ostrel-block.json") &&
      !name.ends_with(".ostrel-snippet.json") && !name.ends_with(".ostrel-template.json"))
    return refuse();
  return {};
}

std::expected<tl::json::Value, std::string> list_library(tl::shell::App& app, const std::string& kind) {
  auto folder = library_folder(app, kind);
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  fs::directory_iterator it(*folder, ec), end;
  if (ec) return std::unexpected(ec.message());
  std::vector<std::string> names;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code fe;
    if (!fs::is_regular_file(it->path(), fe)) continue;
    auto name = it->path().filename().string();
    if (!files::utf8::valid(name) || !check_library_entry_name(name)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  auto out = tl::json::Value::array();
  for (auto& n : names) out.as_array()->push_back(tl::json::Value(std::move(n)));
  return out;
}

std::expected<tl::json::Value, std::string> read_library(tl::shell::App& app, const std::string& kind,
                                                          const std::string& name) {
  auto path = entry_path(app, kind, name);
  if (!path) return std::unexpected(path.error());
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(os_error_text(EISDIR));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kLibraryReadLimit) {
    ::close(fd);
    return std::unexpected(std::string(kTooLarge));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(n) > kLibraryReadLimit) {
      ::close(fd);
      return std::unexpected(std::string(kTooLarge));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!files::utf8::valid(text)) return std::unexpected(os_error_text(EILSEQ));
  return tl::json::Value(std::move(text));
}

std::expected<void, std::string> write_library(tl::shell::App& app, const std::string& kind, const std::string& name,
                                               const std::string& json) {
  if (auto g = auth::require_signed_in(app); !g) return std::unexpected(g.error());
  // Before the folder is resolved, so an oversized write creates nothing.
  if (json.size() > kLibraryWriteLimit) return std::unexpected(std::string(kTooLarge));
  auto path = entry_path(app, kind, name);
  if (!path) return std::unexpected(path.error());
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
  return files::write_file_atomic(path->string(), bytes);
}

std::expected<void, std::string> remove_library(tl::shell::App& app, const std::string& kind, const std::string& name) {
  auto path = entry_path(app, kind, name);
  if (!path) return std::unexpected(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace app_lib
