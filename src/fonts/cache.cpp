// The system-font cache file: per font file its last-write time, length and face records.
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <system_error>

#include "src/files/atomic_write.hpp"
#include "src/fonts/fonts.hpp"
#include "src/files/safe_open.hpp"
#include "src/paths.hpp"

namespace app_lib::fonts {

namespace fs = std::filesystem;
using tl::json::Value;

namespace {

// A cache larger than this is not one we wrote for any real font set.
constexpr std::uint64_t kMaxCacheBytes = 256ull << 20;

const std::string* text(const Value& o, std::string_view key) {
  auto* v = o.find(key);
  return v ? v->as_string() : nullptr;
}

// A record key given twice makes the record invalid; other keys are ignored, repeated or not, so a
// repeated ignored key must not hide a repeated record key after it.
bool repeats_one_of(const Value& o, std::initializer_list<std::string_view> keys) {
  for (auto k : keys)
    if (o.repeated(k)) return true;
  return false;
}

std::optional<FontFace> face_of(const Value& v) {
  if (!v.is_object() ||
      repeats_one_of(v, {"path", "index", "family", "key", "style", "weight", "italic", "full", "postscript"}))
    return std::nullopt;
  FontFace f;
  auto* path = text(v, "path");
  auto* family = text(v, "family");
  auto* key = text(v, "key");
  auto* style = text(v, "style");
  auto* index = v.find("index");
  auto* weight = v.find("weight");
  auto* italic = v.find("italic");
  if (!path || !family || !key || !style || !index || !weight || !italic) return std::nullopt;
  auto i = index->as_u64();
  auto w = weight->as_u64();
  auto it = italic->as_bool();
  if (!index->is_integer() || !weight->is_integer() || !i || *i > std::numeric_limits<std::uint32_t>::max() || !w ||
      *w > 65535 || !it)
    return std::nullopt;
  f.path = *path;
  f.family = *family;
  f.key = *key;
  f.style = *style;
  f.index = static_cast<std::uint32_t>(*i);
  f.weight = static_cast<std::uint16_t>(*w);
  f.italic = *it;
  for (auto [name, field] : {std::pair{"full", &f.full}, std::pair{"postscript", &f.postscript}}) {
    if (auto* x = v.find(name)) {
      if (!x->as_string()) return std::nullopt;
      *field = *x->as_string();
    }
  }
  return f;
}

}  // namespace

std::optional<fs::path> font_cache_path() {
  // The roaming folder, as the cache follows the user's profile, not the machine.
  auto dir = app_roaming_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "system-fonts-2.json";
}

FontCache load_font_cache(const fs::path& path) {
  // A FIFO or device in place of the file is refused at once, never waited on.
  auto raw = files::read_regular_file(path.string(), kMaxCacheBytes);
  if (!raw) return {};
  std::string bytes(raw->begin(), raw->end());
  // A font path given twice keeps its later entry; a record key given twice invalidates the file.
  auto doc = tl::json::parse(bytes);
  if (!doc || !doc->is_object() || repeats_one_of(*doc, {"files"})) return {};
  auto* files = doc->find("files");
  if (!files || !files->is_object()) return {};
  FontCache out;
  for (const auto& m : *files->as_object()) {
    const auto& v = m.value;
    if (!v.is_object() || repeats_one_of(v, {"mtime", "size", "faces"})) return {};
    auto* mtime = v.find("mtime");
    auto* size_v = v.find("size");
    auto* faces = v.find("faces");
    if (!mtime || !size_v || !faces || !mtime->is_integer() || !size_v->is_integer() || !mtime->as_u64() ||
        !size_v->as_u64() || !faces->is_array())
      return {};
    CachedFile entry{*mtime->as_u64(), *size_v->as_u64(), {}};
    for (const auto& f : *faces->as_array()) {
      auto face = face_of(f);
      if (!face) return {};
      entry.faces.push_back(std::move(*face));
    }
    out[m.key] = std::move(entry);
  }
  return out;
}

Value to_json(const FontFace& f) {
  return Value::object({{"path", f.path},
                        {"index", f.index},
                        {"family", f.family},
                        {"key", f.key},
                        {"style", f.style},
                        {"weight", static_cast<unsigned>(f.weight)},
                        {"italic", f.italic},
                        {"full", f.full},
                        {"postscript", f.postscript}});
}

void save_font_cache(const fs::path& path, const FontCache& cache) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto files = Value::object();
  for (const auto& [key, entry] : cache) {
    auto faces = Value::array();
    for (const auto& f : entry.faces) faces.push(to_json(f));
    files.set(key, Value::object({{"mtime", entry.mtime}, {"size", entry.size}, {"faces", std::move(faces)}}));
  }
  auto text = tl::json::write(Value::object({{"files", std::move(files)}}));
  // Replaced whole, so a scan that reads it meanwhile sees the old file or the new one.
  // A link in its place is replaced, not followed out of the program's folder.
  (void)files::write_file_atomic(path.string(),
                                 std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0666,
                                 files::Links::Replace);
}

}  // namespace app_lib::fonts
