/*
 * Keeps what was read from font files, and the list of font folders, on disk so that later runs
 * can reuse it. An encoder writes a body, framed puts a checked header before it and
 * write_private_file swaps the file in; reading goes the other way, and a mismatch counts as
 * having no cache. Faces and coverage go to two files, which merge_cached_coverage joins by path
 * and stamp. usable_entry and folder_cache_current then decide from stamps and read times whether
 * the contents still hold.
 */
#include "engine/text/fontdb/registry_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "common/env.hpp"
#include "common/hash.hpp"
#include "common/numbers.hpp"
#include "engine/text/fontdb/cache_codec.hpp"

namespace tindrel_text::fontdb {
namespace fs = std::filesystem;

namespace {

// The registry and folder caches have different magics, so neither is decoded as the other. Both
// are exactly eight characters without a terminator, as framed and unframed require.
constexpr char kMagic[8] = {'T', 'L', 'F', 'O', 'N', 'T', 'S', '1'};
constexpr char kFolderMagic[8] = {'T', 'L', 'F', 'D', 'I', 'R', 'S', '1'};
// Raise when what is stored per file changes meaning.
constexpr std::uint64_t kFormat = 1;
// This comes to 32 bytes; unframed relies on the sum matching what framed writes.
constexpr std::size_t kHeader = sizeof kMagic + 8 + 8 + 8;  // magic, producer, body size, body hash

// Signed 64-bit nanoseconds since 1970 reach into the year 2262.
std::int64_t nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

namespace cache_codec {

// Five 8-byte fields and one of 4 bytes make 44 bytes, a size that decode_registry_cache counts
// on. read_stamp must take the fields in this same order.
void write_stamp(Writer& w, const FileStamp& s) {
  w.u64(s.size);
  w.u64(s.inode);
  w.u64(s.device);
  w.u64(std::uint64_t(s.mtime_ns));
  w.u64(std::uint64_t(s.ctime_ns));
  w.u32(s.mode);
}

FileStamp read_stamp(Reader& r) {
  FileStamp s;
  s.size = r.u64();
  s.inode = r.u64();
  s.device = r.u64();
  s.mtime_ns = std::int64_t(r.u64());
  s.ctime_ns = std::int64_t(r.u64());
  s.mode = r.u32();
  return s;
}

}  // namespace cache_codec

namespace {
using namespace cache_codec;

// The order of these writes is the file format, and read_face mirrors it step by step. A change
// here needs the same change there and a higher kFormat, or old files would be misread.
void write_face(Writer& w, const FaceInfo& f) {
  w.str(f.family);
  w.str(f.style);
  w.strs(f.names.family_keys);
  w.strs(f.names.style_keys);
  w.u32(std::uint32_t(f.names.family_style_keys.size()));
  for (const auto& [a, b] : f.names.family_style_keys) {
    w.str(a);
    w.str(b);
  }
  w.strs(f.names.full_name_keys);
  w.strs(f.names.postscript_keys);
  w.u32(std::uint32_t(f.coords.size()));
  for (const auto& [tag, v] : f.coords) {
    w.u32(tag);
    w.f32(v);
  }
  // The weight's value is written even when there is none, so the layout stays the same; the flag
  // tells a missing weight from a real zero.
  w.u8(f.weight ? 1 : 0);
  w.f32(f.weight.value_or(0));
  w.u8(f.italic ? 1 : 0);
  w.u32(f.index);
}

FaceInfo read_face(Reader& r) {
  FaceInfo f;
  f.family = r.str();
  f.style = r.str();
  f.names.family_keys = r.strs();
  f.names.style_keys = r.strs();
  // The least size of an entry is 8 bytes: two strings, each with a 4-byte length. The coordinates
  // below also take 8, a tag and a float.
  f.names.family_style_keys.resize(r.count(8));
  for (auto& [a, b] : f.names.family_style_keys) {
    a = r.str();
    b = r.str();
  }
  f.names.full_name_keys = r.strs();
  f.names.postscript_keys = r.strs();
  f.coords.resize(r.count(8));
  for (auto& [tag, v] : f.coords) {
    tag = r.u32();
    v = r.f32();
  }
  const bool has_weight = r.flag();
  const float weight = r.f32();
  if (has_weight) f.weight = weight;
  f.italic = r.flag();
  f.index = r.u32();
  return f;
}

// FNV-1a folding eight bytes at a time (then the last few one by one): the body is read whole by
// every process, so bytewise folding would cost more than the decoding.
std::uint64_t body_hash(std::span<const std::uint8_t> body) {
  // The words are folded in the machine's own byte order, so the hash fits a cache that stays on
  // its machine. A body of 20 bytes is folded as two words and then four single bytes. The copy
  // through memcpy avoids reading a word at an unaligned address.
  tl::hash::Fnv1a64 h;
  std::size_t i = 0;
  for (; i + 8 <= body.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, body.data() + i, 8);
    h.add(w);
  }
  h.add(body.subspan(i));
  return h.h;
}

}  // namespace

namespace cache_codec {

// Producer, size and hash must be written in the order in which unframed reads them.
std::string framed(const char (&magic)[8], std::uint64_t producer, const std::string& body) {
  Writer head;
  head.u64(producer);
  head.u64(body.size());
  head.u64(body_hash({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}));
  return std::string(magic, 8) + head.out + body;
}

std::optional<std::span<const std::uint8_t>> unframed(const char (&magic)[8], std::uint64_t producer,
                                                      std::span<const std::uint8_t> bytes) {
  // The length is tested first, because the comparison and the header's span both need bytes that
  // a shorter file lacks.
  if (bytes.size() < kHeader || std::memcmp(bytes.data(), magic, 8) != 0) return std::nullopt;
  Reader head(bytes.subspan(8, kHeader - 8));
  const std::uint64_t by = head.u64(), size = head.u64(), hash = head.u64();
  const auto body = bytes.subspan(kHeader);
  // The size must match exactly, so a cut-off file and one with extra bytes are both refused. The
  // hash comes last because it reads the whole body, which the cheaper tests often spare.
  if (by != producer || size != body.size() || hash != body_hash(body)) return std::nullopt;
  return body;
}

std::optional<std::vector<std::uint8_t>> read_small_file(const fs::path& file) {
  // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of waiting. The
  // check on the open descriptor then turns away whatever is not a regular file, and it concerns
  // the very file that is read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> out;
  struct stat st {};
  // 256 << 20 is 268435456 bytes, or 256 MiB, which bounds the buffer allocated below.
  constexpr off_t kLimit = off_t(256) << 20;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLimit) {
    std::vector<std::uint8_t> bytes(std::size_t(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      // A read error or a file that has shrunk since fstat ends the loop early, and the partial
      // bytes are dropped. An empty file yields an empty vector, not none.
      if (n <= 0) break;
      got += std::size_t(n);
    }
    if (got == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

// Writes a temporary file in the target's own folder and renames it over the target. A rename
// within one file system is atomic, so a reader finds either the old contents or the new, not a
// part.
bool write_private_file(const fs::path& file, const std::string& bytes) {
  std::error_code ec;
  const fs::path dir = file.parent_path();
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir.parent_path(), ec);
    // The last folder is made with mkdir so that it is open to its owner only. EEXIST is no
    // failure, since another process may have made it in the meantime.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // One name per writing thread: a crashed writer's leftover of the same name is replaced.
  const fs::path tmp = dir / (file.filename().string() + ".tmp-" + tl::num::integer(std::uint64_t(::getpid())) + "-" +
                              tl::num::integer(std::uint64_t(std::hash<std::thread::id>{}(std::this_thread::get_id()))));
  // O_EXCL makes the open fail if the name exists, even as a link, so nothing is written through a
  // leftover. After removing one, the open is tried just once more.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0)
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = true;
  // A write may take fewer bytes than asked for, so the loop goes on from where it stopped.
  for (std::size_t at = 0; ok && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) ok = false;
    else at += std::size_t(n);
  }
  // The data is flushed before the rename; otherwise a crash could leave the final name on a file
  // whose contents had not reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is closed even after an earlier
  // failure. The order "ok && close" would leak it then.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

FileStamp stat_stamp(const struct stat& st) {
  return FileStamp{std::uint64_t(st.st_size), std::uint64_t(st.st_ino), std::uint64_t(st.st_dev),
                   nanoseconds(st.st_mtim), nanoseconds(st.st_ctim), std::uint32_t(st.st_mode)};
}

}  // namespace cache_codec

using namespace cache_codec;

std::optional<FileStamp> path_stamp(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return stat_stamp(st);
}

// stat follows links, so a link to a regular file passes, while a folder or device gives none.
std::optional<FileStamp> regular_file_stamp(const fs::path& p) {
  auto s = path_stamp(p);
  if (s && !S_ISREG(s->mode)) s.reset();
  return s;
}

std::int64_t wall_clock_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return nanoseconds(t);
}

// A file changed again just after it was read could keep the same times if the clock is coarse, so
// only times older than the read by more than the slack count. If the slack were 2 s, a file read
// at second 10 would be settled with a time of 7 but not of 9.
bool settled_before(const FileStamp& s, std::int64_t read_at_ns) {
  return s.mtime_ns < read_at_ns - kStampSlackNs && s.ctime_ns < read_at_ns - kStampSlackNs;
}

// An entry counts only if the path is known, the stamp equals the current one and the file had
// settled when it was read. The pointer leads into the cache's own map and must not outlive the
// entry there.
const CachedFontFile* usable_entry(const RegistryCache& cache, const std::string& path, const FileStamp& stamp) {
  auto it = cache.files.find(path);
  if (it == cache.files.end() || it->second.stamp != stamp || !settled_before(stamp, it->second.read_at_ns))
    return nullptr;
  return &it->second;
}

std::optional<fs::path> registry_cache_path() {
  fs::path root;
  // A relative path is passed over, as it would make the cache's place depend on the working
  // directory. With no absolute path in either variable there is no cache path.
  if (auto x = tl::env::get("XDG_CACHE_HOME"); x && fs::path(*x).is_absolute()) root = *x;
  else if (auto h = tl::env::get("HOME"); h && fs::path(*h).is_absolute()) root = fs::path(*h) / ".cache";
  else return std::nullopt;
  return root / "com.dunmere.ostrel" / "font-registry";
}

std::uint64_t registry_cache_producer() {
  // Computed once per process from the format number and the size, time and inode of the running
  // executable, so a replaced program doesn't accept the caches of the earlier one. If the
  // executable can't be examined, the format number alone decides.
  static const std::uint64_t producer = [] {
    tl::hash::Fnv1a64 h;
    h.add(kFormat);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (auto s = ec ? std::nullopt : regular_file_stamp(exe)) {
      h.add(s->size);
      h.add(std::uint64_t(s->mtime_ns));
      h.add(s->inode);
    }
    return h.h;
  }();
  return producer;
}

namespace {

// Which part of each entry a cache file holds: the faces (read by every process's scan) and the
// coverage (read only by a full fallback search) are kept in files of their own.
enum class Part { All, Faces, Coverage };

std::string encode_part(const RegistryCache& cache, std::uint64_t producer, Part part) {
  Writer w;
  std::uint32_t n = 0;
  // The count must use the same condition as the skip below, because the decoder reads exactly
  // this many entries. Of three files of which one has coverage, the coverage part counts 1 and
  // the other parts count 3.
  for (const auto& [path, f] : cache.files) n += part != Part::Coverage || f.coverage ? 1 : 0;
  w.u32(n);
  for (const auto& [path, f] : cache.files) {
    if (part == Part::Coverage && !f.coverage) continue;
    w.str(path);
    write_stamp(w, f.stamp);
    w.u64(std::uint64_t(f.read_at_ns));
    const bool faces = part != Part::Coverage;
    // A part without faces still writes a zero count, and one without coverage a zero flag, so a
    // single decoder reads all three kinds.
    w.u32(faces ? std::uint32_t(f.faces.size()) : 0);
    if (faces)
      for (const auto& face : f.faces) write_face(w, face);
    const bool coverage = part != Part::Faces && f.coverage;
    w.u8(coverage ? 1 : 0);
    if (coverage) {
      w.u8(f.coverage->read ? 1 : 0);
      w.u8(f.coverage->always ? 1 : 0);
      w.u32(std::uint32_t(f.coverage->ranges.size()));
      for (const auto& [a, b] : f.coverage->ranges) {
        w.u32(std::uint32_t(a));
        w.u32(std::uint32_t(b));
      }
    }
  }
  return framed(kMagic, producer, w.out);
}

// Beside the registry file: font-registry-coverage.
fs::path coverage_file(const fs::path& registry) { return registry.parent_path() / (registry.filename().string() + "-coverage"); }

}  // namespace

std::string encode_registry_cache(const RegistryCache& cache, std::uint64_t producer) {
  return encode_part(cache, producer, Part::All);
}

// Returns the whole cache or none. A wrong frame, a path that occurs twice or a body not used up
// to its end rejects everything, so callers don't see half an entry.
std::optional<RegistryCache> decode_registry_cache(std::span<const std::uint8_t> bytes, std::uint64_t producer) {
  auto body = unframed(kMagic, producer, bytes);
  if (!body) return std::nullopt;
  Reader r(*body);
  RegistryCache cache;
  // The least size of an entry: path length 4, stamp 44, read time 8, face count 4 and coverage
  // flag 1, together 61 bytes. It must follow changes in encode_part.
  const std::uint32_t n = r.count(4 + 44 + 8 + 4 + 1);
  for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
    std::string path = r.str();
    CachedFontFile f;
    f.stamp = read_stamp(r);
    f.read_at_ns = std::int64_t(r.u64());
    const std::uint32_t faces = r.count(8);
    for (std::uint32_t k = 0; k < faces && r.ok(); ++k) f.faces.push_back(read_face(r));
    if (r.flag()) {
      CachedCoverage c;
      c.read = r.flag();
      c.always = r.flag();
      c.ranges = r.pairs();
      f.coverage = std::move(c);
    }
    if (!cache.files.emplace(std::move(path), std::move(f)).second) return std::nullopt;
  }
  if (!r.done()) return std::nullopt;
  return cache;
}

// Frames the body as given without decoding it, so a malformed body also gets a matching hash and
// is first refused by decode_registry_cache.
std::string frame_registry_cache(std::span<const std::uint8_t> body, std::uint64_t producer) {
  return framed(kMagic, producer, std::string(reinterpret_cast<const char*>(body.data()), body.size()));
}

// A missing, damaged or foreign file gives an empty cache, so callers need no error path. The
// coverage file is read through here too, as it has the same layout.
RegistryCache read_registry_faces(const fs::path& file) {
  auto bytes = read_small_file(file);
  if (!bytes) return {};
  auto c = decode_registry_cache(*bytes, registry_cache_producer());
  return c ? std::move(*c) : RegistryCache{};
}

void merge_cached_coverage(const fs::path& file, RegistryCache& cache) {
  RegistryCache kept = read_registry_faces(coverage_file(file));
  for (auto& [path, f] : kept.files) {
    auto it = cache.files.find(path);
    // The two files are written one after the other and may stem from different runs. Coverage is
    // taken over only if its stamp equals that of the face entry, so both describe the same state
    // of the font file.
    if (f.coverage && it != cache.files.end() && it->second.stamp == f.stamp) it->second.coverage = std::move(f.coverage);
  }
}

RegistryCache read_registry_cache(const fs::path& file) {
  RegistryCache c = read_registry_faces(file);
  merge_cached_coverage(file, c);
  return c;
}

// Writes the faces first and gives up if that fails. When no entry has coverage, a coverage file
// already on disk is left as it is, and its entries must still pass the stamp test on merging.
bool write_registry_cache(const fs::path& file, const RegistryCache& cache) {
  const std::uint64_t producer = registry_cache_producer();
  if (!write_private_file(file, encode_part(cache, producer, Part::Faces))) return false;
  const bool coverage = std::any_of(cache.files.begin(), cache.files.end(), [](const auto& e) { return e.second.coverage.has_value(); });
  return !coverage || write_private_file(coverage_file(file), encode_part(cache, producer, Part::Coverage));
}

std::optional<fs::path> folder_cache_path() {
  auto p = registry_cache_path();
  // Only the last path component changes, so the folder cache lies beside the registry file.
  if (p) p->replace_filename("font-folders");
  return p;
}

std::string encode_folder_cache(const FolderCache& cache) {
  Writer w;
  w.str(cache.setting);
  w.u64(std::uint64_t(cache.read_at_ns));
  w.strs(cache.folders);
  w.u32(std::uint32_t(cache.watched.size()));
  for (const auto& [path, stamp] : cache.watched) {
    w.str(path);
    w.u8(stamp ? 1 : 0);
    if (stamp) write_stamp(w, *stamp);
  }
  // The format number takes the producer's place here, so unlike the registry cache this one stays
  // usable when the executable changes.
  return framed(kFolderMagic, kFormat, w.out);
}

std::optional<FolderCache> decode_folder_cache(std::span<const std::uint8_t> bytes) {
  auto body = unframed(kFolderMagic, kFormat, bytes);
  if (!body) return std::nullopt;
  Reader r(*body);
  FolderCache c;
  c.setting = r.str();
  c.read_at_ns = std::int64_t(r.u64());
  c.folders = r.strs();
  // The least size of an entry is a 4-byte path length and the 1-byte flag for the stamp.
  c.watched.resize(r.count(5));
  for (auto& [path, stamp] : c.watched) {
    path = r.str();
    if (r.flag()) stamp = read_stamp(r);
  }
  if (!r.done()) return std::nullopt;
  return c;
}

// Holds only if each watched path still has its recorded stamp and had settled when the folders
// were read. A path recorded without a stamp did not exist, so its appearing makes the cache
// outdated. The setting is not compared here; that is left to the caller.
bool folder_cache_current(const FolderCache& cache) {
  for (const auto& [path, stamp] : cache.watched)
    if (path_stamp(path) != stamp || (stamp && !settled_before(*stamp, cache.read_at_ns))) return false;
  return true;
}

std::optional<FolderCache> read_folder_cache(const fs::path& file) {
  auto bytes = read_small_file(file);
  if (!bytes) return std::nullopt;
  return decode_folder_cache(*bytes);
}

bool write_folder_cache(const fs::path& file, const FolderCache& cache) {
  return write_private_file(file, encode_folder_cache(cache));
}

}  // namespace tindrel_text::fontdb
