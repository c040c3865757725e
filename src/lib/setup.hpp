#pragma once
// What runs once the application stands (sign-in, launch files, desktop registration, icon, deep
// links), and what a second start hands over to the running one.
#include <expected>
#include <string>
#include <vector>

namespace tl::shell {
class App;
}

namespace app_lib {

// The setup hook: sign-in, launch files, file association, saved icon, deep links. An error is fatal.
std::expected<void, std::string> setup(tl::shell::App& app);

// The second-instance handler: deep links, window "main" forward, "open-files".
void on_second_instance(tl::shell::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace app_lib
