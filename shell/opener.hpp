#pragma once
// Opening URLs, files and folders with the desktop's programs (xdg-open, without a shell), or a
// recorder for tests.
#include <expected>
#include <memory>
#include <mutex>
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
  std::expected<void, std::string> open_path(const std::string& path);
  // The file manager on a folder (the stand-in for "explorer <folder>").
  std::expected<void, std::string> reveal_folder(const std::string& folder);

 private:
  std::shared_ptr<OpenerBackend> backend() const { return backend_.get(); }
  BackendSlot<OpenerBackend> backend_;
};

Plugin opener_plugin();

}  // namespace tl::shell
