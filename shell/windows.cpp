/*
 * Keeps the window records in one list behind one mutex. The requests lock, look a record up by
 * label and change its fields, while the look-ups hand out copies, so no caller holds a pointer
 * into the list.
 */
#include "shell/windows.hpp"

namespace tl::shell {

void Windows::create(const WindowConfig& c, const std::optional<Image>& icon) {
  WindowState w;
  w.label = c.label;
  w.title = c.title;
  w.url = c.url;
  w.size = c.size;
  w.min_size = c.min_size;
  w.max_size = c.max_size;
  w.centered = c.center;
  w.maximized = c.maximized;
  w.decorations = c.decorations;
  w.visible = c.visible;
  w.focused = c.focus;
  w.browser_args = c.additional_browser_args;
  w.icon = icon;
  // The record is filled before the lock is taken, which keeps the locked part to the append.
  std::lock_guard l(mutex_);
  windows_.push_back(std::move(w));
}

// Takes no lock itself: the caller must hold mutex_, and the pointer is good only until the list
// grows or shrinks.
WindowState* Windows::find(const std::string& label) {
  for (auto& w : windows_)
    if (w.label == label) return &w;
  return nullptr;
}

std::optional<WindowState> Windows::get(const std::string& label) const {
  std::lock_guard l(mutex_);
  for (const auto& w : windows_)
    if (w.label == label) return w;
  return std::nullopt;
}

std::vector<std::string> Windows::labels() const {
  std::lock_guard l(mutex_);
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w.label);
  return out;
}

bool Windows::unminimize(const std::string& label) {
  std::lock_guard l(mutex_);
  auto* w = find(label);
  if (!w) return false;
  w->minimized = false;
  return true;
}

bool Windows::set_native_id(const std::string& label, std::uint64_t id) {
  std::lock_guard l(mutex_);
  auto* w = find(label);
  if (!w) return false;
  w->native_id = id;
  return true;
}

bool Windows::show(const std::string& label) {
  std::lock_guard l(mutex_);
  auto* w = find(label);
  if (!w) return false;
  w->visible = true;
  return true;
}

bool Windows::minimize(const std::string& label) {
  std::lock_guard l(mutex_);
  auto* w = find(label);
  if (!w) return false;
  w->minimized = true;
  // Focus is dropped with it; unminimize does not give it back.
  w->focused = false;
  return true;
}

bool Windows::set_focus(const std::string& label) {
  std::lock_guard l(mutex_);
  auto* w = find(label);
  if (!w) return false;
  // Cleared everywhere first, so the request leaves one focused record.
  for (auto& o : windows_) o.focused = false;
  w->focused = true;
  return true;
}

bool Windows::toggle_maximize(const std::string& label) {
  std::lock_guard l(mutex_);
  auto* w = find(label);
  if (!w) return false;
  w->maximized = !w->maximized;
  return true;
}

bool Windows::set_icon(const std::string& label, Image icon) {
  std::lock_guard l(mutex_);
  auto* w = find(label);
  if (!w) return false;
  w->icon = std::move(icon);
  return true;
}

// A count of 0 tells the caller that the last window is gone, which differs from no value for an
// unknown label.
std::optional<std::size_t> Windows::close(const std::string& label) {
  std::lock_guard l(mutex_);
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->label == label) {
      windows_.erase(it);
      return windows_.size();
    }
  }
  return std::nullopt;
}

}  // namespace tl::shell
