#pragma once
// What the system scan and the fallback catalogue learn from each installed font file, kept between
// processes in one per-user cache file. An entry serves only while its file's path, size, mtime,
// ctime and inode are unchanged; a cache written by another build of the program, damaged, or
// missing is ignored (and then rewritten).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/text/fontdb/face_info.hpp"

namespace tindrel_text::fontdb {

// The identity of a file or folder as stat(2) sees it (links followed).
struct FileStamp {
  std::uint64_t size = 0, inode = 0, device = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  std::uint32_t mode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// Nothing for a path that cannot be looked at (missing, say).
std::optional<FileStamp> path_stamp(const std::filesystem::path& p);
// Nothing also for a path that is no regular file.
std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& p);
// The system clock, in nanoseconds since 1970.
std::int64_t wall_clock_ns();
// A file can change again within the coarse tick of its timestamps and keep its stamp: what was
// read from it is trusted only when it had last changed well before it was read.
inline constexpr std::int64_t kStampSlackNs = 2'000'000'000;
bool settled_before(const FileStamp& stamp, std::int64_t read_at_ns);

// A file's entry in the fallback catalogue: none when the file could not be read for it.
struct CachedCoverage {
  bool read = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool always = false;
};

struct CachedFontFile {
  FileStamp stamp;
  std::int64_t read_at_ns = 0;  // the clock when the stamp was taken, before the file was read
  std::vector<FaceInfo> faces;  // as read_font_file_faces gives them
  std::optional<CachedCoverage> coverage;  // absent until a full fallback search needed it
};

struct RegistryCache {
  std::map<std::string, CachedFontFile> files;  // key: the path as the scan reached it
  bool changed = false;  // differs from what the cache file holds
};

// <XDG_CACHE_HOME, else HOME/.cache>/com.dunmere.ostrel/font-registry; nothing when neither is known.
std::optional<std::filesystem::path> registry_cache_path();

// The bytes of a cache, and back; `producer` names the build that wrote it (another build's is
// refused). Decoding refuses anything damaged.
std::string encode_registry_cache(const RegistryCache& cache, std::uint64_t producer);
std::optional<RegistryCache> decode_registry_cache(std::span<const std::uint8_t> bytes, std::uint64_t producer);
// The frame a cache body is written in (magic, producer, size, hash, then the body): what
// `encode_registry_cache` wraps its body in, for a reader tried on bodies of its own.
std::string frame_registry_cache(std::span<const std::uint8_t> body, std::uint64_t producer);

// Identifies the running program's build: the size and mtime of its executable, and the format.
std::uint64_t registry_cache_producer();

// The entry of `path` when it may serve for a file that now has `stamp`.
const CachedFontFile* usable_entry(const RegistryCache& cache, const std::string& path, const FileStamp& stamp);

// The cache in the file; empty when it is missing, damaged or from another build. The fallback
// catalogue's coverage is kept beside it, in FILE-coverage (500 KB for a machine's fonts, which the
// scan at every start would read and decode for nothing): `read_registry_faces` reads the faces
// only, `merge_cached_coverage` adds each coverage kept for an entry of the same stamp, and
// `read_registry_cache` does both.
RegistryCache read_registry_faces(const std::filesystem::path& file);
void merge_cached_coverage(const std::filesystem::path& file, RegistryCache& cache);
RegistryCache read_registry_cache(const std::filesystem::path& file);
// Replaces the file atomically (a private temporary file beside it, then a rename), mode 0600; the
// folder is made (0700) when missing; the coverage file likewise, when any entry has coverage (a
// cache without any, as the scan writes it, leaves the kept coverage in place). False when it could
// not be written.
bool write_registry_cache(const std::filesystem::path& file, const RegistryCache& cache);

// The font folders fontconfig's configuration names, kept between processes: loading that
// configuration parses every file of it. Served while the setting (fontconfig's version and the
// environment it reads) is the same and every watched path (each configuration file and folder it
// read, the folders holding them, the per-user places it looks in) has the same stamp or is still
// missing. fontconfig itself looks only at the mtimes of the files it read.
struct FolderCache {
  std::string setting;
  std::int64_t read_at_ns = 0;  // the clock before the configuration was loaded
  std::vector<std::string> folders;  // as the configuration lists them
  std::vector<std::pair<std::string, std::optional<FileStamp>>> watched;
};
// Beside the registry: .../com.dunmere.ostrel/font-folders.
std::optional<std::filesystem::path> folder_cache_path();
std::string encode_folder_cache(const FolderCache& cache);
std::optional<FolderCache> decode_folder_cache(std::span<const std::uint8_t> bytes);
// Whether every watched path still has its stamp (or is still missing) and had settled by read_at_ns.
bool folder_cache_current(const FolderCache& cache);
// Nothing when missing or damaged.
std::optional<FolderCache> read_folder_cache(const std::filesystem::path& file);
bool write_folder_cache(const std::filesystem::path& file, const FolderCache& cache);

}  // namespace tindrel_text::fontdb
