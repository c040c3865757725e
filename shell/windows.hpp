#pragma once
// Headless window records: what a window would show (title, sizes, states, icon), with the requests
// the program makes of windows. Closing the last window ends the message loop.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/config.hpp"
#include "shell/image.hpp"

namespace tl::shell {

struct WindowState {
  std::string label;
  std::string title;
  std::string url;
  Size size;
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool centered = false;
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  bool decorations = true;
  bool visible = true;
  std::optional<std::string> browser_args;
  std::optional<Image> icon;
  // The platform's id of the window on screen (an X11 window id); none while the window is headless.
  std::optional<std::uint64_t> native_id;
};

class Windows {
 public:
  void create(const WindowConfig& config, const std::optional<Image>& icon);
  std::optional<WindowState> get(const std::string& label) const;
  std::vector<std::string> labels() const;
  // Each request answers false when the window does not exist.
  bool unminimize(const std::string& label);
  bool minimize(const std::string& label);
  bool show(const std::string& label);
  bool set_focus(const std::string& label);
  bool toggle_maximize(const std::string& label);
  bool set_icon(const std::string& label, Image icon);
  // Recorded by a host that shows the window on screen.
  bool set_native_id(const std::string& label, std::uint64_t id);
  // Answers how many windows are left, or nothing when there was no such window.
  std::optional<std::size_t> close(const std::string& label);

 private:
  mutable std::mutex mutex_;
  std::vector<WindowState> windows_;
  WindowState* find(const std::string& label);
};

}  // namespace tl::shell
