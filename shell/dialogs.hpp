#pragma once
// File dialogs: zenity for a person, a scripted back end for tests. A cancelled dialog answers none;
// one that could not be shown at all (no dialog program, no display) answers an error, never a cancel.
#include <cstdint>
#include <deque>
#include <expected>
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

// The chosen paths, none for a cancel, or why no dialog could be shown.
using OpenAnswer = std::expected<std::optional<std::vector<std::string>>, std::string>;
using SaveAnswer = std::expected<std::optional<std::string>, std::string>;

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  virtual OpenAnswer open(const OpenRequest& r) = 0;
  virtual SaveAnswer save(const SaveRequest& r) = 0;
};

// Runs "zenity --file-selection" (no shell); `program` stands in for zenity in tests. An owned dialog
// gets "--modal", and "--attach=<id>" when the owner is on screen. A zenity that cannot be started or
// cannot open a display is an error that says so.
class ZenityDialogs : public DialogBackend {
 public:
  explicit ZenityDialogs(std::string program = "zenity") : program_(std::move(program)) {}
  OpenAnswer open(const OpenRequest& r) override;
  SaveAnswer save(const SaveRequest& r) override;

 private:
  std::string program_;
};

// Answers from a queue that a test fills; records every request. An empty queue answers none.
class ScriptedDialogs : public DialogBackend {
 public:
  void push_open(std::optional<std::vector<std::string>> answer);
  void push_save(std::optional<std::string> answer);
  OpenAnswer open(const OpenRequest& r) override;
  SaveAnswer save(const SaveRequest& r) override;
  std::vector<std::string> titles() const;

 private:
  mutable std::mutex mutex_;
  struct Queued {
    bool chosen = false;
    std::vector<std::string> paths;
  };
  std::deque<Queued> opens_;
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
