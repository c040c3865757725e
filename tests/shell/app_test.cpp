/*
 * Runs the application shell without a real web view and checks how calls are answered, how the
 * loop ends, and how channels and deep links deliver. A call goes in through invoke, passes the
 * permission check and reaches the handler on the loop thread; its reply, sent at once or later
 * from another thread, completes the future that the test waits on. Running owns the loop thread
 * and stops it when a test leaves its scope. The deep link test needs no running loop.
 */
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/deep_link.hpp"
#include "shell/runtime.hpp"
#include "tests/shell/context.hpp"

using namespace tl::shell;
using namespace std::chrono_literals;

namespace {

using shell_test::test_context;

CallRequest request(std::string name) {
  CallRequest r;
  r.command = std::move(name);
  return r;
}

// An application whose loop runs on its own thread for the test.
struct Running {
  std::shared_ptr<App> app;
  std::thread loop;
  // Stays -1 until run returns, so a test can tell a real exit code from a loop that has not
  // ended.
  std::atomic<int> code{-1};
  std::thread::id loop_id;

  explicit Running(Builder b) {
    // The stub host reports success without making a web view, so the loop can run with no
    // display.
    b.webview_host([](App&) -> std::expected<void, std::string> { return {}; });
    app = *b.build(test_context());
    // The thread keeps a pointer to this object, which must therefore stay where it is; the atomic
    // member already rules out moving it.
    loop = std::thread([this] { code = app->run(); });
    loop_id = loop.get_id();
  }
  ~Running() {
    app->exit(0);
    // A test may have joined the loop itself, and joining a thread twice is an error.
    if (loop.joinable()) loop.join();
  }
};

}  // namespace

TEST(App, SyncHandlersRunOnTheLoopThreadAndUnknownNamesAreRefused) {
  std::atomic<bool> on_loop{false};
  Builder b;
  // The handler has to exist before Running does, so it reaches the loop's id through this
  // pointer, which must be set before the first invoke.
  Running* self = nullptr;
  b.invoke_handler([&](Invocation& inv) {
    // Returning false leaves the reply untouched and lets the shell answer that the command was
    // not found.
    if (inv.command != "where") return false;
    on_loop = std::this_thread::get_id() == self->loop_id;
    inv.reply.resolve("here");
    return true;
  });
  Running r(std::move(b));
  self = &r;
  auto ok = r.app->invoke(request("where")).get();
  EXPECT_EQ(ok.kind, Response::Kind::Json);
  EXPECT_EQ(ok.text, "\"here\"");
  EXPECT_TRUE(on_loop);
  auto missing = r.app->invoke(request("nowhere")).get();
  EXPECT_EQ(missing.kind, Response::Kind::Error);
  EXPECT_EQ(missing.text, "Command nowhere not found");
}

TEST(App, LongTasksDoNotBlockTheLoop) {
  std::atomic<bool> release{false};
  Builder b;
  b.invoke_handler([&](Invocation& inv) {
    if (inv.command == "slow") {
      // The invocation is moved out because the task outlives this handler call. Returning true
      // only says that the command was taken; the reply follows from the task.
      auto task = std::make_shared<Invocation>(std::move(inv));
      Runtime::global().spawn([task, &release] {
        while (!release) std::this_thread::sleep_for(1ms);
        task->reply.resolve("slow done");
      });
      return true;
    }
    inv.reply.resolve("quick");
    return true;
  });
  Running r(std::move(b));
  auto slow = r.app->invoke(request("slow"));
  auto quick = r.app->invoke(request("quick"));
  ASSERT_EQ(quick.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(quick.get().text, "\"quick\"");
  // The slow call is still open after the quick one was answered, which shows that the loop was
  // free. Only then is the task released, since waiting on slow any earlier would never end.
  EXPECT_NE(slow.wait_for(0ms), std::future_status::ready);
  release = true;
  EXPECT_EQ(slow.get().text, "\"slow done\"");
}

TEST(App, ReplyAnswersOnceAndADroppedReplyRejects) {
  std::vector<Response> got;
  {
    Reply r([&](Response x) { got.push_back(std::move(x)); });
    r.resolve(1);
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "1");
  { Reply r([&](Response x) { got.push_back(std::move(x)); }); }
  // Destroying a reply that nobody answered sends an error, so a caller is not left waiting. The
  // answered reply above added nothing when it was destroyed.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].kind, Response::Kind::Error);
}

TEST(App, ClosingTheLastWindowEndsTheLoopWithZero) {
  Builder b;
  Running r(std::move(b));
  auto closed = r.app->invoke(request("plugin:window|close"));
  // Shell commands need a grant: none here.
  EXPECT_EQ(closed.get().text, "Command plugin:window|close not allowed by ACL");
  // The refused call left the window open, so the test closes it directly, posted so that it runs
  // on the loop thread. Joining before reading the code guarantees that run has returned.
  r.app->loop().post([&] { r.app->close_window("main"); });
  r.loop.join();
  EXPECT_EQ(r.code, 0);
}

TEST(AppDeathTest, FailingSetupHookIsFatal) {
  // The statement runs in a child process, so the exit with code 101 does not end the test
  // program. The hook's text must appear on standard error.
  EXPECT_EXIT(
      {
        Builder b;
        b.setup([](App&) -> std::expected<void, std::string> { return std::unexpected(std::string("no scheme")); });
        b.webview_host([](App&) -> std::expected<void, std::string> { return {}; });
        auto app = *b.build(test_context());
        app->run();
      },
      testing::ExitedWithCode(101), "no scheme");
}

TEST(Channels, MessagesWaitInOrderForTheReader) {
  Channels hub;
  auto ch = hub.get(5);
  EXPECT_TRUE(ch->send(tl::json::Value::object({{"type", "frame"}})));
  // Asking for id 5 again gives the same channel, so this message queues behind the first and is
  // read through ch.
  EXPECT_TRUE(hub.get(5)->send(2));
  EXPECT_EQ(ch->next(10ms), R"({"type":"frame"})");
  EXPECT_EQ(ch->next(10ms), "2");
  EXPECT_EQ(ch->next(10ms), std::nullopt);
  EXPECT_EQ(parse_channel_ref("__CHANNEL__:42"), 42u);
  // 4294967296 is 2 to the 32nd, one more than a 32-bit id can hold.
  EXPECT_EQ(parse_channel_ref("__CHANNEL__:4294967296"), std::nullopt);
  EXPECT_EQ(parse_channel_ref("42"), std::nullopt);
}

TEST(DeepLink, OnlyAProgramAndOneUrlOfTheSchemeCount) {
  Builder b;
  auto app = *b.build(test_context());
  DeepLink dl(app, {"com.dunmere.ostrel"});
  std::vector<std::string> seen;
  app->events().listen(DeepLink::kEvent, [&](const std::string& p) { seen.push_back(p); });
  // The listener is called before this returns, since no loop is running here to deliver the event
  // later.
  dl.handle_cli_arguments({"prog", "com.dunmere.ostrel://auth?code=1"});
  dl.handle_cli_arguments({"prog", "com.dunmere.ostrel://auth", "extra"});
  dl.handle_cli_arguments({"prog", "https://example.com"});
  dl.handle_cli_arguments({"prog", "/home/u/a.tessaloom"});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"(["com.dunmere.ostrel://auth?code=1"])");
  EXPECT_EQ(*dl.get_current(), std::vector<std::string>{"com.dunmere.ostrel://auth?code=1"});
  DeepLink start(app, {"com.dunmere.ostrel"});
  start.take_startup_url({"prog", "com.dunmere.ostrel://auth?code=2", "/home/u/a.tessaloom"});
  EXPECT_EQ(*start.get_current(), std::vector<std::string>{"com.dunmere.ostrel://auth?code=2"});
  DeepLink none(app, {"com.dunmere.ostrel"});
  // At startup only the first argument after the program name counts: a URL there is taken even
  // with a file behind it, but a URL behind a file is not.
  none.take_startup_url({"prog", "/home/u/a.tessaloom", "com.dunmere.ostrel://auth"});
  EXPECT_TRUE(none.get_current()->empty());
  EXPECT_EQ(url_scheme("COM.Dunmere.Ostrel:x"), "com.dunmere.ostrel");
  EXPECT_EQ(url_scheme("1abc:x"), std::nullopt);
}
