#pragma once
// Where the SVG goes: opened (or proved writable) before the trace, so that a target that cannot be
// written fails at once with the system's reason, and written in one step after it. A regular file is
// replaced atomically (an unnamed file in the target's folder, named and renamed over it at the end,
// so an interrupted trace leaves nothing behind); "-", a device or a pipe is written directly.
#include <expected>
#include <string>
#include <string_view>

namespace scrivet_tool {

class OutputTarget {
 public:
  // `path` "-" is standard output.
  static std::expected<OutputTarget, std::string> open(const std::string& path);

  OutputTarget(OutputTarget&& other) noexcept;
  OutputTarget& operator=(OutputTarget&&) = delete;
  OutputTarget(const OutputTarget&) = delete;
  ~OutputTarget();

  // Writes `text` and puts it in place; the message names the target and the reason.
  std::expected<void, std::string> commit(std::string_view text);

  // "standard output" or the path, for messages.
  const std::string& shown() const { return shown_; }

 private:
  enum class Kind { Direct, Unnamed, Named };
  OutputTarget() = default;

  Kind kind_ = Kind::Direct;
  int fd_ = -1;
  bool owns_fd_ = false;
  std::string path_;
  std::string shown_;
};

}  // namespace scrivet_tool
