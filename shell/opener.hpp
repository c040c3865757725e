#pragma once
// Opening URLs, files and folders with the desktop's programs (xdg-open, without a shell), or a
// recorder for tests.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend_slot.hpp"

namespace tl::shell {

class OpenerBackend {
 public:
  virtual ~OpenerBackend() = default;
  // Starts `program` (or the desktop's opener when empty) with one target; does not wait.
  virtual std::expected<void, std::string> open(const std::string& program, const std::string& target) = 0;
};

class SpawnOpener : public OpenerBackend {
 public:
  std::expected<void, std::string> open(const std::string& program, const std::string& target) override;
};

class RecordingOpener : public OpenerBackend {
 public:
  struct Entry {
    std::string program;
    std::string target;
  };
  std::expected<void, std::string> open(const std::string& program, const std::string& target) override;
  std::vector<Entry> entries() const;
  void fail_with(std::string text);

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::string failure_;
};

// The opener plug-in's state.
class Opener {
 public:
  Opener() : backend_(std::make_shared<SpawnOpener>()) {}
  void set_backend(std::shared_ptr<OpenerBackend> b) { backend_.set(std::move(b)); }
  std::expected<void, std::string> open_url(const std::string& url);
  // Opens `url` without putting it in any process's arguments or environment, where every user of the
  // machine can read it: a page in this user's private runtime folder (0600 in a 0700 folder) sends
  // the browser on, and only its path is handed over. Answers the page's path. An earlier page of the
  // same `name` prefix is removed first.
  std::expected<std::string, std::string> open_url_by_page(const std::string& url, const std::string& identifier,
                                                           const std::string& name);
  std::expected<void, std::string> open_path(const std::string& path);
  // The file manager on a folder (the stand-in for "explorer <folder>").
  std::expected<void, std::string> reveal_folder(const std::string& folder);

 private:
  std::shared_ptr<OpenerBackend> backend() const { return backend_.get(); }
  BackendSlot<OpenerBackend> backend_;
};

Plugin opener_plugin();

// $XDG_RUNTIME_DIR/<identifier> (else /tmp/<identifier>-<uid>), made 0700 when it is missing; none when
// it is not a folder of this user's with that mode.
std::optional<std::string> private_runtime_folder(const std::string& identifier);

}  // namespace tl::shell
