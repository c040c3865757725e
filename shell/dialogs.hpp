#pragma once
// File dialogs: zenity for a person, a scripted back end for tests. A cancelled dialog answers none.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend_slot.hpp"

namespace tl::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// The window a dialog is modal to: its label, and its id on screen when it has one.
struct DialogOwner {
  std::string label;
  std::optional<std::uint64_t> native_id;
};

struct OpenRequest {
  std::string title;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  std::optional<DialogOwner> owner;
};

struct SaveRequest {
  std::string title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
  std::optional<DialogOwner> owner;
};

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  virtual std::optional<std::vector<std::string>> open(const OpenRequest& r) = 0;
  virtual std::optional<std::string> save(const SaveRequest& r) = 0;
};

// Runs "zenity --file-selection" (no shell); `program` stands in for zenity in tests. An owned dialog
// gets "--modal", and "--attach=<id>" when the owner is on screen.
class ZenityDialogs : public DialogBackend {
 public:
  explicit ZenityDialogs(std::string program = "zenity") : program_(std::move(program)) {}
  std::optional<std::vector<std::string>> open(const OpenRequest& r) override;
  std::optional<std::string> save(const SaveRequest& r) override;

 private:
  std::string program_;
};

// Answers from a queue that a test fills; records every request. An empty queue answers none.
class ScriptedDialogs : public DialogBackend {
 public:
  void push_open(std::optional<std::vector<std::string>> answer);
  void push_save(std::optional<std::string> answer);
  std::optional<std::vector<std::string>> open(const OpenRequest& r) override;
  std::optional<std::string> save(const SaveRequest& r) override;
  std::vector<std::string> titles() const;

 private:
  mutable std::mutex mutex_;
  struct OpenAnswer {
    bool chosen = false;
    std::vector<std::string> paths;
  };
  std::deque<OpenAnswer> opens_;
  std::deque<std::optional<std::string>> saves_;
  std::vector<std::string> titles_;
};

// The dialog plug-in's state.
class Dialogs {
 public:
  Dialogs() : backend_(std::make_shared<ZenityDialogs>()) {}
  void set_backend(std::shared_ptr<DialogBackend> b) { backend_.set(std::move(b)); }
  std::shared_ptr<DialogBackend> backend() const { return backend_.get(); }

 private:
  BackendSlot<DialogBackend> backend_;
};

Plugin dialog_plugin();

}  // namespace tl::shell
