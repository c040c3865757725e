#pragma once
// Opening what a path really names: folders walked one component at a time without following
// symbolic links, files opened without blocking (a FIFO or a device never holds a thread) and read only
// when they are regular files; and the sweep of our own temporary files left by killed writes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::files {

// An owned descriptor, closed with its holder.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// An absolute folder, every component opened with O_NOFOLLOW: a link anywhere on the way fails with
// ELOOP (or ENOTDIR). The descriptor serves as the folder of *at calls.
std::expected<Fd, int> open_folder_no_links(std::string_view absolute_folder);
// A folder directly inside `parent`, not followed when it is a link.
std::expected<Fd, int> open_subfolder(int parent, const std::string& name);

enum class ReadFault {
  Stat,        // the metadata could not be read (errno in `err`)
  Open,        // opening or reading failed (errno in `err`)
  NotRegular,  // a FIFO, socket or device
  TooLarge,    // larger than the cap
};
struct ReadError {
  ReadFault fault;
  int err = 0;
};

// The whole of the regular file `name` in `folder` (a link there is not followed: ELOOP), refused
// before it is opened when it is not a regular file or its metadata says more than `cap` bytes.
std::expected<std::vector<std::uint8_t>, ReadError> read_regular_at(int folder, const std::string& name,
                                                                    std::uint64_t cap);
// The same for a path whose folders may be links (the program's own files); the last component is
// not followed.
std::expected<std::vector<std::uint8_t>, ReadError> read_regular_file(const std::string& path, std::uint64_t cap);

// What an absolute path names on the disk now: the real path of an existing file, else the real path
// of its folder joined with its name (a file yet to be made, or a dangling link). Errno when neither
// resolves.
std::expected<std::string, int> real_path(const std::string& path);
// True when following `path` (absolute) would take a link that sits in a world-writable sticky folder
// (such as /tmp) and belongs neither to this user nor to the folder's owner: someone else may have
// planted it there. The kernel refuses to follow such links by the same rule.
bool crosses_planted_link(const std::string& path);
// True when `path` (a real path) is `folder` (a real path) or lies inside it.
bool path_within(std::string_view path, std::string_view folder);

// The name of our temporary file beside `name`: "." + name + "." + 12 hex digits + ".ostrel-tmp".
bool is_temp_name(std::string_view entry);
// Removes the temporary files in `folder` that a killed write of an earlier process left: exactly our
// name pattern, a regular file of this user, last changed before this process started and not locked
// by a writer. Errors are ignored.
void sweep_stale_temps(int folder);
void sweep_stale_temps_in(const std::string& folder);

}  // namespace app_lib::files
