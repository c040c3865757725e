#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "common/env.hpp"

using namespace tl::shell;

namespace {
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
  tl::env::ScopedOverride rt("XDG_RUNTIME_DIR", dir.string());

  std::promise<std::pair<std::vector<std::string>, std::string>> got;
  Builder b;
  b.plugin(single_instance_plugin([&](App&, std::vector<std::string> args, std::string cwd) {
    got.set_value({std::move(args), std::move(cwd)});
  }));
  b.webview_host([](App&) -> std::expected<void, std::string> { return {}; });
  auto app = *b.build(test_context());
  std::thread loop([&] { app->run(); });

  auto path = instance_socket_path("com.example.single");
  struct stat st {};
  ASSERT_EQ(stat(path.substr(0, path.rfind('/')).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_TRUE(hand_over_to_running(path, {"prog", "a.tessaloom"}, "/work/docs"));
  auto fut = got.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [args, cwd] = fut.get();
  EXPECT_EQ(args, (std::vector<std::string>{"prog", "a.tessaloom"}));
  EXPECT_EQ(cwd, "/work/docs");

  EXPECT_FALSE(hand_over_to_running(path + ".none", {"prog"}, "/"));
  app->exit(0);
  loop.join();
  std::filesystem::remove_all(dir);
}
