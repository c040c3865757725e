/*
 * A second start passes its arguments and working directory over a Unix socket to the instance
 * already running. The first test runs a whole app on its own thread and waits on a promise for
 * what the plugin's callback receives; the second puts a bare listening socket in the app's place.
 * Between them they cover the answers Taken, NoInstance and Refused.
 */
#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "common/env.hpp"

using namespace tl::shell;

namespace {
// The identifier has to equal the one given to instance_socket_path below, or the two ends would
// look for different sockets.
Context test_context() {
  Context c;
  c.config.identifier = "com.example.single";
  c.authority = std::make_shared<acl::Authority>();
  return c;
}
}  // namespace

TEST(SingleInstance, HandsArgumentsToTheRunningInstance) {
  auto dir = std::filesystem::temp_directory_path() / ("tl-si-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Set before the app is built and the path is asked for, so that both see the same private
  // directory.
  tl::env::ScopedOverride rt("XDG_RUNTIME_DIR", dir.string());

  std::promise<std::pair<std::vector<std::string>, std::string>> got;
  Builder b;
  b.plugin(single_instance_plugin([&](App&, std::vector<std::string> args, std::string cwd) {
    // A promise takes one value: a second hand-over reaching this callback would make set_value
    // throw.
    got.set_value({std::move(args), std::move(cwd)});
  }));
  b.webview_host([](App&) -> std::expected<void, std::string> { return {}; });
  auto app = *b.build(test_context());
  std::thread loop([&] { app->run(); });

  auto path = instance_socket_path("com.example.single");
  struct stat st {};
  ASSERT_EQ(stat(path.substr(0, path.rfind('/')).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Names that are not UTF-8 (a file from a CP949 archive) arrive as the same bytes.
  const std::string odd = "\xc7\xd1\xb1\xdb.eps", odd_dir = "/work/\xff";
  EXPECT_EQ(hand_over_to_running(path, {"prog", "a.tessaloom", odd}, odd_dir), HandOver::Taken);
  auto fut = got.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [args, cwd] = fut.get();
  EXPECT_EQ(args, (std::vector<std::string>{"prog", "a.tessaloom", odd}));
  EXPECT_EQ(cwd, odd_dir);

  // Nobody listens at this name, and that is reported apart from a refusal.
  EXPECT_EQ(hand_over_to_running(path + ".none", {"prog"}, "/"), HandOver::NoInstance);
  app->exit(0);
  loop.join();
  std::filesystem::remove_all(dir);
}

// A socket that answers without taking the hand-over is a running instance all the same: the
// second start must not take its place.
TEST(SingleInstance, AnInstanceThatDoesNotTakeTheHandOverIsNotStale) {
  auto dir = std::filesystem::temp_directory_path() / ("tl-si-refuse-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "instance.sock").string();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed address and the size less one keep the path terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  std::thread peer([fd] {
    // Blocks until the hand-over below connects, so that call has to come before the join.
    int c = accept(fd, nullptr, nullptr);
    if (c >= 0) close(c);  // reads nothing, answers nothing
  });
  EXPECT_EQ(hand_over_to_running(path, {"prog", "a.tessaloom"}, "/"), HandOver::Refused);
  peer.join();
  close(fd);
  std::filesystem::remove_all(dir);
}
