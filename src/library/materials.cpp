// Material folders under Documents/Ostrel/materials: their listing, the allowed files' bytes and the
// settings texts written there. Nothing here looks inside a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>

#include "engine/text/fontdb/names.hpp"
#include "src/auth/state.hpp"
#include "src/files/atomic_write.hpp"
#include "src/files/utf8.hpp"
#include "src/library/folders.hpp"

namespace app_lib {

namespace fs = std::filesystem;
using files::os_error_text;

namespace {

constexpr const char* kBadName = "허용되지 않는 재질 파일 이름입니다.";

std::string lowercase(const std::string& s) { return tindrel_text::fontdb::unicode_lower(s); }

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::expected<void, std::string> check_material_file(const std::optional<std::string>& folder, const std::string& name) {
  auto refuse = [] { return std::unexpected(std::string(kBadName)); };
  auto lower = lowercase(name);
  if (!check_material_name(name)) return refuse();
  if (folder) {
    if (!check_material_name(*folder)) return refuse();
    if (lower == "material.json" || lower.ends_with(".png") || lower.ends_with(".jpg") || lower.ends_with(".jpeg") ||
        lower.ends_with(".webp"))
      return {};
    return refuse();
  }
  if (name == "재질 폴더 안내.txt" || name == "library.json") return {};
  return refuse();
}

std::expected<fs::path, std::string> material_file_path(const fs::path& root, const std::optional<std::string>& folder,
                                                        const std::string& name) {
  if (auto ok = check_material_file(folder, name); !ok) return std::unexpected(ok.error());
  return folder ? root / *folder / name : root / name;
}

std::expected<std::vector<MaterialFolder>, std::string> scan_material_folders(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) return std::unexpected(ec.message());
  std::vector<MaterialFolder> out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    auto folder = it->path().filename().string();
    std::error_code fe;
    if (!files::utf8::valid(folder) || !fs::is_directory(it->path(), fe) || !check_material_name(folder)) continue;
    fs::directory_iterator inner(it->path(), fe);
    if (fe) continue;
    MaterialFolder mf{folder, {}};
    for (; inner != end; inner.increment(fe)) {
      if (fe) break;
      std::error_code e2;
      if (!fs::is_regular_file(inner->path(), e2)) continue;
      auto name = inner->path().filename().string();
      if (!files::utf8::valid(name) || !check_material_file(folder, name)) continue;
      auto size = inner->file_size(e2);
      if (e2) continue;
      mf.files.push_back({std::move(name), static_cast<std::uint64_t>(size)});
    }
    std::sort(mf.files.begin(), mf.files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    out.push_back(std::move(mf));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.folder < b.folder; });
  return out;
}

std::expected<void, std::string> write_material_text(const fs::path& root, const std::optional<std::string>& folder,
                                                     const std::string& name, const std::string& text) {
  if (folder && !lowercase(name).ends_with(".json"))
    return std::unexpected(std::string("재질 폴더에는 재질 설정 파일만 기록합니다."));
  if (text.size() > kMaterialWriteLimit) return std::unexpected(std::string("재질 파일이 너무 큽니다."));
  auto path = material_file_path(root, folder, name);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // A temporary file of its own beside the target, renamed over it: two writes never share one.
  return files::write_file_atomic(path->string(), bytes_of(text));
}

std::expected<tl::json::Value, std::string> list_materials(tl::shell::App& app) {
  auto root = materials_folder(app);
  if (!root) return std::unexpected(root.error());
  auto folders = scan_material_folders(*root);
  if (!folders) return std::unexpected(folders.error());
  auto out = tl::json::Value::array();
  for (auto& f : *folders) {
    auto list = tl::json::Value::array();
    for (auto& file : f.files)
      list.as_array()->push_back(tl::json::Value::object({{"name", std::move(file.name)}, {"size", file.size}}));
    out.as_array()->push_back(tl::json::Value::object({{"folder", std::move(f.folder)}, {"files", std::move(list)}}));
  }
  return out;
}

std::expected<tl::shell::Bytes, std::string> read_material_file(tl::shell::App& app,
                                                                const std::optional<std::string>& folder,
                                                                const std::string& name) {
  auto root = materials_folder(app);
  if (!root) return std::unexpected(root.error());
  auto path = material_file_path(*root, folder, name);
  if (!path) return std::unexpected(path.error());
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto fail = [fd](std::string text) {
    ::close(fd);
    return std::unexpected(std::move(text));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EISDIR));
  if (static_cast<std::uint64_t>(st.st_size) > kMaterialReadLimit) return fail("재질 이미지가 너무 큽니다.");
  tl::shell::Bytes out(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

std::expected<void, std::string> write_material_file(tl::shell::App& app, const std::optional<std::string>& folder,
                                                     const std::string& name, const std::string& text) {
  auto root = materials_folder(app);
  if (!root) return std::unexpected(root.error());
  return write_material_text(*root, folder, name, text);
}

}  // namespace app_lib
