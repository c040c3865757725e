#pragma once
// The application object and its builder: plug-ins and states registered in order, the invoke handler,
// the setup hook, then build and run on the calling (main) thread.
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/config.hpp"
#include "shell/events.hpp"
#include "shell/invoke.hpp"
#include "shell/main_loop.hpp"
#include "shell/state.hpp"
#include "shell/windows.hpp"

namespace tl::shell {

class App;

struct Plugin {
  std::string name;
  // Runs while the application is built, in registration order; an error stops the build.
  std::function<std::expected<void, std::string>(App&)> init;
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
// Stands in for the web view of the created windows (the loopback transport by default).
using WebviewHost = std::function<std::expected<void, std::string>(App&)>;

// A call as the transport hands it in, before admission.
struct CallRequest {
  std::string command;
  Payload payload;
  Headers headers;
  std::string window = "main";
  bool local_origin = true;
  std::string origin;
};

class App : public std::enable_shared_from_this<App> {
 public:
  StateRegistry& states() { return *states_; }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_->get<T>();
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return states_->try_get<T>();
  }
  MainLoop& loop() { return loop_; }
  Events& events() { return events_; }
  Channels& channels() { return channels_; }
  Windows& windows() { return windows_; }
  const Context& context() const { return context_; }
  std::shared_ptr<App> handle() { return shared_from_this(); }
  const std::vector<std::string>& plugin_names() const { return plugin_names_; }

  // Admission, then the handler on the main loop; `sink` receives the one answer.
  void invoke(CallRequest request, Reply::Sink sink);
  std::future<Response> invoke(CallRequest request);

  // Ends the message loop with `code`.
  void exit(int code) { loop_.quit(code); }
  // Closes a window; closing the last one ends the loop with 0.
  bool close_window(const std::string& label);
  // Runs on exit, before the process ends (last registered first).
  void on_exit(std::function<void()> hook);

  // Creates the configured windows, starts the web-view host, runs the setup hook, then the loop.
  // Answers the exit code; a failed window or setup hook is a panic.
  int run();

 private:
  friend class Builder;
  App() = default;
  void dispatch(Invocation& inv);
  std::shared_ptr<StateRegistry> states_;
  MainLoop loop_;
  Events events_;
  Channels channels_;
  Windows windows_;
  Context context_;
  InvokeHandler handler_;
  SetupHook setup_;
  WebviewHost webview_host_;
  std::vector<std::string> plugin_names_;
  std::mutex acl_mutex_;
  std::mutex exit_mutex_;
  std::vector<std::function<void()>> exit_hooks_;
};

class Builder {
 public:
  // Blocks SIGINT and SIGTERM in this thread (and every thread started later), so that one signal
  // thread turns them into closing the window "main".
  Builder();

  Builder& plugin(Plugin p);
  // A second registration of a type is a panic with the registry's text.
  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    states_->manage<T>(std::forward<Args>(args)...);
    return *this;
  }
  Builder& invoke_handler(InvokeHandler h);
  Builder& setup(SetupHook h);
  Builder& webview_host(WebviewHost h);

  const std::vector<std::string>& plugin_names() const { return plugin_names_; }
  const StateRegistry& states() const { return *states_; }

  // Makes the application and initialises the plug-ins in order.
  std::expected<std::shared_ptr<App>, std::string> build(Context context);
  // build + App::run, then ends the process with the loop's exit code.
  [[noreturn]] void run(Context context);

 private:
  std::vector<Plugin> plugins_;
  std::vector<std::string> plugin_names_;
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  InvokeHandler handler_;
  SetupHook setup_;
  WebviewHost webview_host_;
  bool custom_host_ = false;
};

// The process's command line (argv[0] first) and working folder.
std::vector<std::string> process_args();
std::optional<std::string> current_dir();

}  // namespace tl::shell
