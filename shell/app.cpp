/*
 * Takes a page's call from admission to its answer, and the application from builder to exit code.
 * A call is checked on the caller's thread, packed into an Invocation and posted to the main loop,
 * where the core commands or the program's handler take it. The builder gathers plug-ins, states
 * and hooks and hands them to one App. Its exit hooks run once the loop has returned.
 */
#include "shell/app.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/log.hpp"
#include "common/panic.hpp"
#include "common/threads.hpp"
#include "shell/core_commands.hpp"
#include "shell/http.hpp"

namespace tl::shell {

// The caller's window and origin are views into the request, so the check must finish before the
// request's strings are moved out. Without an authority in the context the call is refused; a
// refusal is answered here and posts nothing to the loop.
void App::invoke(CallRequest request, Reply::Sink sink) {
  Reply reply(std::move(sink));
  bool admitted;
  {
    std::lock_guard l(acl_mutex_);
    acl::Caller caller;
    caller.window = request.window;
    caller.webview = request.window;
    caller.local_origin = request.local_origin;
    caller.origin = request.origin;
    admitted = context_.authority && context_.authority->admit(request.command, caller);
  }
  if (!admitted) {
    reply.reject(acl::refused_text(request.command));
    return;
  }
  auto inv = std::make_shared<Invocation>();
  inv->app_ptr = shared_from_this();
  inv->command = std::move(request.command);
  inv->payload = std::move(request.payload);
  inv->headers = std::move(request.headers);
  inv->reply = std::move(reply);
  inv->window = std::move(request.window);
  loop_.post([this, inv] { dispatch(*inv); });
}

// An admitted call is answered through work posted to the loop, so waiting for this future on the
// loop's own thread would block the very task that answers it.
std::future<Response> App::invoke(CallRequest request) {
  auto promise = std::make_shared<std::promise<Response>>();
  auto fut = promise->get_future();
  invoke(std::move(request), [promise](Response r) { promise->set_value(std::move(r)); });
  return fut;
}

void App::dispatch(Invocation& inv) {
  if (inv.command.starts_with("plugin:")) {
    handle_core_command(inv);
    return;
  }
  // Copied first, because the handler gets a mutable invocation and may move the command out
  // before it answers false.
  std::string name = inv.command;
  if (!handler_ || !handler_(inv)) inv.reply.reject("Command " + name + " not found");
}

bool App::close_window(const std::string& label) {
  auto left = windows_.close(label);
  if (!left) return false;
  if (*left == 0) loop_.quit(0);
  return true;
}

void App::on_exit(std::function<void()> hook) {
  std::lock_guard l(exit_mutex_);
  exit_hooks_.push_back(std::move(hook));
}

int App::run() {
  int code = loop_.run([this] {
    for (const auto& w : context_.config.windows)
      if (w.create) windows_.create(w, context_.window_icon);
    if (webview_host_) {
      if (auto r = webview_host_(*this); !r) panic(r.error());
    }
    if (setup_) {
      if (auto r = setup_(*this); !r) panic(r.error());
    }
  });
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard l(exit_mutex_);
    // Taken out under the lock but run without it, so a hook can call on_exit without a deadlock.
    hooks.swap(exit_hooks_);
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
  return code;
}

Builder::Builder() {
  // sigwait needs the signals blocked. A thread that is already running keeps its own mask, so the
  // Builder has to be made before other threads start.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Builder& Builder::plugin(Plugin p) {
  plugin_names_.push_back(p.name);
  plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler h) {
  handler_ = std::move(h);
  return *this;
}

Builder& Builder::setup(SetupHook h) {
  setup_ = std::move(h);
  return *this;
}

Builder& Builder::webview_host(WebviewHost h) {
  webview_host_ = std::move(h);
  // Records that a host was given, even an empty one: build then leaves out the loopback
  // transport, and App::run skips an empty host.
  custom_host_ = true;
  return *this;
}

std::expected<std::shared_ptr<App>, std::string> Builder::build(Context context) {
  // The private constructor is out of make_shared's reach. Plug-ins get an App already owned by a
  // shared_ptr, so their init can call handle().
  std::shared_ptr<App> app(new App());
  app->states_ = states_;
  app->context_ = std::move(context);
  app->handler_ = std::move(handler_);
  app->setup_ = std::move(setup_);
  app->plugin_names_ = plugin_names_;
  app->webview_host_ = custom_host_ ? std::move(webview_host_) : WebviewHost(&start_loopback_transport);
  for (auto& p : plugins_) {
    if (!p.init) continue;
    if (auto r = p.init(*app); !r) return std::unexpected("plugin " + p.name + " failed to initialise: " + r.error());
  }
  return app;
}

namespace {
// Turns SIGINT/SIGTERM into closing the window "main" on the loop.
void start_signal_thread(const std::shared_ptr<App>& app) {
  // Weak, so that the waiting thread does not keep the App alive.
  std::weak_ptr<App> weak = app;
  auto t = Thread::spawn("signals", 0, [weak] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      auto a = weak.lock();
      if (!a) return;
      a->loop().post([a] {
        if (!a->close_window("main")) a->exit(0);
      });
    }
  });
  if (!t) panic("failed to spawn thread");
  t->detach();
}
}  // namespace

void Builder::run(Context context) {
  auto app = build(std::move(context));
  if (!app) panic("error while running the application: " + app.error());
  start_signal_thread(*app);
  int code = (*app)->run();
  // _exit does not flush stdio, so buffered output would be lost without these two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached workers may still hold process-wide objects; end without running their destructors.
  _exit(code);
}

std::vector<std::string> process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> args;
  std::string cur;
  // A NUL ends each argument, so "prog\0\0-v\0" gives "prog", "" and "-v". An unreadable file
  // gives an empty list.
  for (char c : all) {
    if (c == '\0') {
      args.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) args.push_back(std::move(cur));
  return args;
}

std::optional<std::string> current_dir() {
  std::string buf(4096, '\0');
  // Fails too when the path and its final NUL need more than 4096 bytes.
  if (!getcwd(buf.data(), buf.size())) return std::nullopt;
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

}  // namespace tl::shell
