#pragma once
// The user's choice between the black (default) and the white application icon, kept in the file
// <local app data>/com.dunmere.ostrel/app-icon.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tl::shell {
class App;
}

namespace app_lib {

std::optional<std::filesystem::path> icon_choice_path();
// The 256-pixel PNG of a variant, as the program carries it; empty when it cannot be read.
std::vector<std::uint8_t> app_icon_png(bool white);
bool saved_icon_is_white();
// Saves ("white") or removes (anything else) the choice, then applies it.
std::expected<void, std::string> set_app_icon(tl::shell::App& app, const std::string& variant);
// Window icons of the saved choice, then the file-association and shortcut-icon jobs.
void apply_app_icon(tl::shell::App& app);

// The association and shortcut-icon jobs that icon changes start, run by one worker thread at a
// time: requests while it runs are coalesced into one more pass, which reads the choice afresh. A
// managed state; the worker keeps its part alive.
class IconJobs {
 public:
  void request();

 private:
  struct Flags {
    std::mutex m;
    bool running = false;
    bool again = false;
  };
  std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
};

}  // namespace app_lib
