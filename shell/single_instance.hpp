#pragma once
// Single instance over a Unix socket in the user's runtime folder (mode 0700). A second process hands
// its command line and working folder to the running one and ends with 0; the running one checks the
// peer's user id before it believes a word.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace tl::shell {

using SecondInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

// The socket path for an application identifier: $XDG_RUNTIME_DIR/<identifier>/instance.sock, or
// /tmp/<identifier>-<uid>/instance.sock without a runtime folder.
std::string instance_socket_path(const std::string& identifier);

// The file beside the socket that holds the running instance's channel line ("OSTREL_IPC URL TOKEN"),
// mode 0600, so that a second start (or a script) reaches the instance that already runs.
std::string channel_file_path(const std::string& identifier);

// Keeps `line` in the channel file while the application runs (only when the private folder is in
// place); removed at exit.
void publish_channel_line(App& app, const std::string& line);

// The running instance's channel line from its file, waiting up to `wait` for it to appear; empty
// when there is none (or it is not a file of ours).
std::string read_channel_line(const std::string& identifier, std::chrono::milliseconds wait);

// Hands args and cwd to a running instance. Texts that are not UTF-8 (a Linux name is bytes) go as
// their bytes and arrive the same.
enum class HandOver { Taken, NoInstance, Refused };
HandOver hand_over_to_running(const std::string& socket_path, const std::vector<std::string>& args,
                              const std::string& cwd);

// The plug-in: on init, hand over, print the running instance's channel line and end the process with
// 0 when an instance runs; else listen and
// call `callback` on the main loop for every second launch. An instance that answers but doesn't
// take the hand-over keeps its socket: the start fails rather than run a second instance.
Plugin single_instance_plugin(SecondInstanceCallback callback);

}  // namespace tl::shell
