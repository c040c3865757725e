// The font commands: the list of installed faces and the bytes of one face, read only inside the
// system font folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/text/fontdb/face_info.hpp"
#include "engine/text/fontdb/sfnt.hpp"
#include "engine/text/fontdb/system_fonts.hpp"
#include "src/auth/state.hpp"
#include "src/files/atomic_write.hpp"
#include "src/files/blocking_job.hpp"
#include "src/files/path_text.hpp"
#include "src/fonts/fonts.hpp"

namespace app_lib::fonts {

namespace fs = std::filesystem;
namespace sfnt = tindrel_text::fontdb::sfnt;

namespace {
constexpr const char* kOutside = "허용된 글꼴 폴더 밖의 파일입니다.";
constexpr const char* kDamaged = "손상된 글꼴 모음 파일입니다.";
}  // namespace

// Links and ".." are resolved first, so the folder test sees where the file really lies; a path
// that does not resolve gets the same refusal as one outside the folders.
std::expected<fs::path, std::string> allowed_font_path(const std::string& path) {
  auto refuse = [] { return std::unexpected(std::string(kOutside)); };
  std::error_code ec;
  auto canon = fs::canonical(fs::path(files::path_from_text(path)), ec);
  if (ec || !fs::is_regular_file(canon, ec) || !is_font_file(canon)) return refuse();
  std::vector<fs::path> folders;
  for (const auto& f : font_folders()) {
    // The folders are resolved as well, because a canonical path would not match a font folder
    // that is itself reached through a link.
    auto c = fs::canonical(f, ec);
    if (!ec) folders.push_back(c);
  }
  if (tindrel_text::fontdb::outside_font_folders(canon, folders)) return refuse();
  return canon;
}

// Builds a standalone font from one face of a collection: the 12-byte header, n records of 16
// bytes with new offsets, then the tables padded to four bytes. The bounds are checked in a first
// pass, so the copying below needs no checks.
std::expected<tl::shell::Bytes, std::string> extract_collection_face(std::span<const std::uint8_t> data,
                                                                     std::uint32_t index) {
  auto damaged = [] { return std::unexpected(std::string(kDamaged)); };
  if (data.size() < 12) return damaged();
  auto count = *sfnt::u32(data, 8);
  if (index >= count) return std::unexpected(std::string("글꼴 모음에 없는 번호입니다."));
  // The face offsets start at byte 12, four bytes each: face 2 has its offset at byte 20.
  auto dir = sfnt::u32(data, 12 + 4ull * index);
  if (!dir || data.size() < std::uint64_t{*dir} + 12) return damaged();
  std::uint16_t n = *sfnt::u16(data, *dir + 4ull);
  struct Table {
    std::uint64_t at, offset, length;
  };
  std::vector<Table> tables;
  std::uint64_t total = 12 + 16ull * n;
  for (std::uint16_t i = 0; i < n; ++i) {
    std::uint64_t at = *dir + 12ull + 16ull * i;
    if (at + 16 > data.size()) return damaged();
    std::uint64_t off = *sfnt::u32(data, at + 8), len = *sfnt::u32(data, at + 12);
    // Both numbers are 32-bit values held in 64 bits, so their sum cannot wrap past the check.
    if (off + len > data.size()) return damaged();
    tables.push_back({at, off, len});
    total += (len + 3) & ~std::uint64_t{3};
    // Tables may overlap or repeat; the copy is held to what one font file may be.
    if (total > kFontReadLimit) return damaged();
  }
  tl::shell::Bytes out;
  out.reserve(total);
  out.insert(out.end(), data.begin() + *dir, data.begin() + *dir + 12);
  // The first table goes right after the records: with 10 tables at 12 + 160 = 172. The copy loop
  // below must keep this order and padding, or the offsets written here would point elsewhere.
  std::uint64_t next = 12 + 16ull * n;
  for (const auto& t : tables) {
    // Tag and checksum are kept, the offset is written anew with its high byte first, and the
    // length is kept.
    out.insert(out.end(), data.begin() + t.at, data.begin() + t.at + 8);
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(next >> s));
    out.insert(out.end(), data.begin() + t.at + 12, data.begin() + t.at + 16);
    next += (t.length + 3) & ~std::uint64_t{3};
  }
  for (const auto& t : tables) {
    out.insert(out.end(), data.begin() + t.offset, data.begin() + t.offset + t.length);
    // Zero bytes up to a multiple of four: a length of 5 gets 3, a length of 8 none.
    out.resize(out.size() + ((4 - t.length % 4) % 4), 0);
  }
  return out;
}

std::expected<tl::shell::Bytes, std::string> read_font_face_bytes(const std::string& path, std::uint32_t index) {
  auto canon = allowed_font_path(path);
  if (!canon) return std::unexpected(canon.error());
  int fd = tindrel_text::fontdb::open_regular_file(*canon);
  if (fd < 0) return std::unexpected(files::os_error_text(errno));
  auto fail = [fd](std::string t) {
    ::close(fd);
    return std::unexpected(std::move(t));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(files::os_error_text(errno));
  // Checked before the buffer is allocated, as the size comes from the file.
  if (static_cast<std::uint64_t>(st.st_size) > kFontReadLimit) return fail("글꼴 파일이 너무 큽니다.");
  tl::shell::Bytes bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail(files::os_error_text(errno));
    // The file ended before its stated size; the buffer is cut to what was read.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  // Only a collection is rebuilt; a single font is returned as read, whatever index was asked for.
  if (bytes.size() >= 12 && sfnt::u32(bytes, 0) == sfnt::make_tag("ttcf")) return extract_collection_face(bytes, index);
  return bytes;
}

std::expected<tl::json::Value, std::string> list_system_fonts(tl::shell::App& app) {
  // Checked before the job is queued, so a caller who is not signed in starts no scan.
  if (auto g = auth::require_signed_in(app); !g) return std::unexpected(g.error());
  auto cache = font_cache_path();
  return files::on_blocking_pool([cache]() -> std::expected<tl::json::Value, std::string> {
    auto out = tl::json::Value::array();
    for (const auto& f : scan_system_fonts(cache)) out.push(to_json(f));
    return out;
  });
}

std::expected<tl::shell::Bytes, std::string> read_font_face(tl::shell::App& app, const std::string& path,
                                                            std::uint32_t index) {
  if (auto g = auth::require_signed_in(app); !g) return std::unexpected(g.error());
  return files::on_blocking_pool([path, index] { return read_font_face_bytes(path, index); });
}

}  // namespace app_lib::fonts
