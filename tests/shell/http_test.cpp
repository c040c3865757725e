// The loopback server against slow, silent and oversized clients, its token rules, per-call channels
// that end and leave the registry, and descriptors that never reach a started program.
#include "shell/http.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/spawn.hpp"
#include "tests/shell/context.hpp"
#include "tests/shell/loopback_client.hpp"

using namespace tl::shell;
using namespace std::chrono_literals;
using loopback_client::Socket;

namespace {

using shell_test::test_context;

// "size": the raw body's length; "stream": three messages on the channel `onEvent` from a thread
// that then lets the channel go.
bool handler(Invocation& inv) {
  if (inv.command == "size") {
    inv.reply.resolve(inv.payload.raw() ? static_cast<std::uint64_t>(inv.payload.raw()->size()) : 0u);
    return true;
  }
  if (inv.command == "bytes") {
    inv.reply.bytes({'%', 'P'}, {{"x-warning", "a%20b"},
                                 {"x-warning", "c"},
                                 {"x-split", "a\r\nset-cookie: x=1"},
                                 {"x-latin", "caf\xC3\xA9"},
                                 {"content-type", "text/html"},
                                 {"x-bad name", "v"}});
    return true;
  }
  if (inv.command == "stream") {
    auto ch = channel_arg(inv, "onEvent");
    if (!ch) {
      inv.reply.reject(ch.error());
      return true;
    }
    std::thread([ch = *ch] {
      for (int i = 0; i < 3; ++i) ch->send(i);
    }).detach();
    inv.reply.resolve_null();
    return true;
  }
  return false;
}

struct Server {
  std::shared_ptr<App> app;
  std::thread loop;
  LoopbackEndpoint at;
  int port = 0;

  explicit Server(LoopbackLimits limits = {}) {
    Builder b;
    b.invoke_handler(handler);
    b.webview_host([this, limits](App& a) -> std::expected<void, std::string> {
      auto r = serve_loopback(a, limits);
      if (!r) return std::unexpected(r.error());
      at = *r;
      return {};
    });
    app = *b.build(test_context());
    std::promise<void> up;
    auto ready = up.get_future();
    app->loop().post([&up] { up.set_value(); });
    loop = std::thread([this] { app->run(); });
    ready.wait();
    port = loopback_client::port_of(at.origin);
  }
  ~Server() {
    app->exit(0);
    loop.join();
  }
  std::string call(const std::string& command, const std::string& json = "{}") {
    Socket s(port);
    s.send(loopback_client::post(command, at.token, json));
    return s.response();
  }
};

}  // namespace

TEST(Loopback, TokenRules) {
  Server srv;
  auto status = [&](const std::string& request) {
    Socket s(srv.port);
    s.send(request);
    return s.response().substr(0, 12);
  };
  const std::string t = srv.at.token;
  EXPECT_EQ(status(loopback_client::post("size", t)), "HTTP/1.1 200");
  EXPECT_EQ(status("POST /ipc/size HTTP/1.1\r\nx-ostrel-token: " + t + "\r\nContent-Length: 0\r\n\r\n"), "HTTP/1.1 200");
  EXPECT_EQ(status(loopback_client::post("size", std::string(64, '0'))), "HTTP/1.1 401");
  // The query form only where a browser cannot send a header; never for a command.
  EXPECT_EQ(status("POST /ipc/size?token=" + t + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), "HTTP/1.1 401");
  EXPECT_EQ(status("GET /events?token=" + std::string(64, '0') + " HTTP/1.1\r\n\r\n"), "HTTP/1.1 401");
  EXPECT_EQ(status("GET /events?token=" + t + " HTTP/1.1\r\n\r\n"), "HTTP/1.1 200");
  // A kept-alive connection shows the token on every request.
  Socket s(srv.port);
  s.send(loopback_client::post("size", t));
  EXPECT_EQ(s.response().substr(0, 12), "HTTP/1.1 200");
  s.clear();
  s.send("POST /ipc/size HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(s.response().substr(0, 12), "HTTP/1.1 401");
  // A person who opens the bare address reads how to open the page; the token is never in it.
  Socket b(srv.port);
  b.send("GET / HTTP/1.1\r\n\r\n");
  const std::string page = b.response();
  EXPECT_EQ(page.substr(0, 12), "HTTP/1.1 401");
  EXPECT_NE(page.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << page;
  EXPECT_TRUE(page.ends_with("\r\n\r\nThis channel needs its token: open " + srv.at.origin +
                             "/?token=TOKEN with the TOKEN of the OSTREL_IPC line that tessaloom printed at start "
                             "(also kept in its channel file).\n"))
      << page;
  EXPECT_EQ(page.find(t), std::string::npos);
}

// A byte answer's own header fields go out only when they are `x-` fields that can't split the
// header block.
TEST(Loopback, ByteAnswerHeadersAreHeaderSafe) {
  Server srv;
  const std::string r = srv.call("bytes");
  const std::string head = r.substr(0, r.find("\r\n\r\n") + 2);
  EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(head.find("\r\nx-warning: a%20b\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nx-warning: c\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: application/octet-stream\r\n"), std::string::npos) << head;
  for (const char* gone : {"x-split", "set-cookie", "x-latin", "text/html", "x-bad"})
    EXPECT_EQ(head.find(gone), std::string::npos) << gone << " in " << head;
  EXPECT_EQ(r.substr(r.size() - 2), "%P");
}

TEST(Loopback, HeaderDeadlineAndCapOnUnprovenConnections) {
  LoopbackLimits limits;
  limits.header_deadline = 400ms;
  limits.max_unproven = 4;
  Server srv(limits);
  std::vector<Socket> trickling;
  for (int i = 0; i < 6; ++i) {
    trickling.emplace_back(srv.port);
    ASSERT_TRUE(trickling.back().send("GET / HTTP/1.1\r\nHo"));
    std::this_thread::sleep_for(10ms);  // accepted in this order
  }
  // The two oldest made room for the newest; the others wait for their deadline.
  EXPECT_TRUE(trickling[0].closed_within(300ms));
  EXPECT_TRUE(trickling[1].closed_within(300ms));
  EXPECT_FALSE(trickling[5].closed_within(100ms));
  EXPECT_EQ(srv.call("size").substr(0, 12), "HTTP/1.1 200");
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(trickling[i].closed_within(2000ms)) << i;
}

TEST(Loopback, DeclaredBodyOverTheCapIsRefusedBeforeItIsRead) {
  LoopbackLimits limits;
  limits.max_body = 4096;
  Server srv(limits);
  for (const char* length : {"2147483648", "4097"}) {
    Socket s(srv.port);
    s.send("POST /ipc/size HTTP/1.1\r\nAuthorization: Bearer " + srv.at.token +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + length + "\r\n\r\n");
    EXPECT_EQ(s.response(2000ms).substr(0, 12), "HTTP/1.1 413") << length;
    EXPECT_TRUE(s.closed_within(1000ms));
  }
  // Without a declared length the cap holds while the chunks arrive.
  Socket chunked(srv.port);
  chunked.send("POST /ipc/size HTTP/1.1\r\nAuthorization: Bearer " + srv.at.token +
               "\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" +
               std::string(4096, 'x') + "\r\n10\r\n" + std::string(16, 'x') + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.response(2000ms).substr(0, 12), "HTTP/1.1 413");
  // Within the cap the body arrives whole, also after "Expect: 100-continue".
  Socket expect(srv.port);
  expect.send("POST /ipc/size HTTP/1.1\r\nAuthorization: Bearer " + srv.at.token +
              "\r\nContent-Type: application/octet-stream\r\nExpect: 100-continue\r\nContent-Length: 4096\r\n\r\n");
  EXPECT_EQ(expect.read_until(2000ms, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }),
            "HTTP/1.1 100 Continue\r\n\r\n");
  expect.clear();
  expect.send(std::string(4096, 'y'));
  EXPECT_EQ(loopback_client::body_of(expect.response()), "4096");
}

// Where a body ends must be plain from the headers: a transfer coding that is not chunked last is
// answered 400 and the connection closed, so nothing after it is read as a request of its own.
TEST(Loopback, ABodyOfUnclearLengthEndsTheConnection) {
  Server srv(LoopbackLimits{});
  const std::string head = "POST /ipc/size HTTP/1.1\r\nAuthorization: Bearer " + srv.at.token +
                           "\r\nContent-Type: application/octet-stream\r\n";
  const std::string next = head + "Content-Length: 3\r\nConnection: close\r\n\r\nabc";
  auto answers = [](const std::string& got) {
    std::size_t n = 0;
    for (auto at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++n;
    return n;
  };
  for (const char* coding : {"gzip", "chunked, gzip", "xchunked"}) {
    Socket s(srv.port);
    s.send(head + "Transfer-Encoding: " + coding + "\r\n\r\n" + next);
    EXPECT_TRUE(s.closed_within(2000ms)) << coding;
    EXPECT_EQ(s.received().substr(0, 12), "HTTP/1.1 400") << coding;
    EXPECT_EQ(answers(s.received()), 1u) << coding << ": " << s.received();
  }
  // Chunked last is a body like any other, and the request after it is answered.
  Socket s(srv.port);
  s.send(head + "Transfer-Encoding: chunked\r\n\r\n2\r\nxy\r\n0\r\n\r\n" + next);
  EXPECT_TRUE(s.closed_within(2000ms));
  EXPECT_EQ(answers(s.received()), 2u) << s.received();
}

TEST(Loopback, SlowAndSilentBodiesAreDropped) {
  LoopbackLimits limits;
  limits.body_rate = 10'000;
  limits.body_grace = 300ms;
  Server srv(limits);
  auto head = "POST /ipc/size HTTP/1.1\r\nAuthorization: Bearer " + srv.at.token +
              "\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\n";
  Socket silent(srv.port);
  silent.send(head);
  Socket slow(srv.port);
  slow.send(head);
  bool slow_closed = false;
  for (int i = 0; i < 40 && !slow_closed; ++i) {
    slow.send(std::string(20, 'z'));  // 200 bytes a second
    slow_closed = slow.closed_within(100ms);
  }
  EXPECT_TRUE(slow_closed);
  EXPECT_TRUE(silent.closed_within(1000ms));
  EXPECT_EQ(slow.received().find("HTTP/1.1 200"), std::string::npos);
}

TEST(Loopback, ChannelStreamEndsAndTheChannelIsFreed) {
  Server srv;
  Socket reader(srv.port);
  reader.send("GET /channel/7 HTTP/1.1\r\nAuthorization: Bearer " + srv.at.token + "\r\n\r\n");
  reader.read_until(2000ms, [](const std::string& s) { return s.find(": open\n\n") != std::string::npos; });
  EXPECT_EQ(loopback_client::body_of(srv.call("stream", R"({"onEvent":"__CHANNEL__:7"})")), "null");
  EXPECT_TRUE(reader.closed_within(2000ms));
  EXPECT_NE(reader.received().find(": open\n\ndata: 0\n\ndata: 1\n\ndata: 2\n\n"), std::string::npos)
      << reader.received();
  EXPECT_EQ(srv.app->channels().size(), 0u);
  // Read later, an unread channel still gives its messages once, then nothing is replayed.
  EXPECT_EQ(loopback_client::body_of(srv.call("stream", R"({"onEvent":"__CHANNEL__:8"})")), "null");
  std::this_thread::sleep_for(100ms);
  Socket late(srv.port);
  late.send("GET /channel/8 HTTP/1.1\r\nAuthorization: Bearer " + srv.at.token + "\r\n\r\n");
  EXPECT_TRUE(late.closed_within(2000ms));
  EXPECT_NE(late.received().find("data: 2\n\n"), std::string::npos) << late.received();
  Socket again(srv.port);
  again.send("GET /channel/8 HTTP/1.1\r\nAuthorization: Bearer " + srv.at.token + "\r\n\r\n");
  EXPECT_FALSE(again.closed_within(200ms));
  EXPECT_EQ(again.received().find("data:"), std::string::npos);
}

TEST(Channels, FinishedChannelsLeaveTheRegistry) {
  Channels hub;
  {
    auto sender = hub.sender(1);
    sender->send(1);
  }
  // Finished with a message nobody took: kept for the grace time.
  EXPECT_EQ(hub.size(), 1u);
  auto reader = hub.get(1);
  EXPECT_TRUE(reader->finished());
  EXPECT_EQ(reader->try_next(), "1");
  hub.release(reader);
  EXPECT_EQ(hub.size(), 0u);
  // A sender that ends with nothing queued leaves at once; one never read leaves after the grace time.
  hub.sender(2).reset();
  EXPECT_EQ(hub.size(), 0u);
  hub.set_grace(0ms);
  hub.sender(3)->send(3);
  EXPECT_EQ(hub.size(), 0u);
  // A reader that gives up on a channel no command used leaves nothing behind.
  hub.release(hub.get(4));
  EXPECT_EQ(hub.size(), 0u);
}

TEST(Loopback, LargeJsonBodiesAreReadApartFromTheServer) {
  Server srv;
  std::string big = "{\"a\":[0";
  for (int i = 0; i < 50'000; ++i) big += ",1";
  big += "]}";
  EXPECT_EQ(loopback_client::body_of(srv.call("size", big)), "0");
  auto bad = srv.call("size", big.substr(0, big.size() - 1));
  EXPECT_EQ(bad.substr(0, 12), "HTTP/1.1 400");
  EXPECT_TRUE(loopback_client::body_of(bad).starts_with("\"invalid JSON body: ")) << bad.substr(0, 300);
  // A number beyond the double range is our own text.
  EXPECT_EQ(loopback_client::body_of(srv.call("size", R"({"a":1e400})")), "\"invalid JSON body: number out of range\"");
}

namespace {

// Where each descriptor of this process leads, by number: (number, link text, close-on-exec flag).
std::vector<std::tuple<int, std::string, bool>> own_descriptors() {
  std::vector<std::tuple<int, std::string, bool>> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec).string();
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line;
    bool cloexec = false;
    while (std::getline(info, line))
      if (line.rfind("flags:", 0) == 0) cloexec = (std::stoul(line.substr(6), nullptr, 8) & 02000000) != 0;
    if (!ec) out.emplace_back(fd, target, cloexec);
  }
  return out;
}

}  // namespace

// The listening socket and every accepted connection are close-on-exec from their first moment, and a
// started program holds none of our descriptors but its standard streams, even one a careless part of
// the program left without the flag.
TEST(Loopback, NoDescriptorReachesAStartedProgram) {
  // What this process was started with is its parent's (a test runner may pass a socket on).
  std::vector<std::string> inherited;
  for (const auto& [fd, target, cloexec] : own_descriptors()) inherited.push_back(target);
  Server srv;
  std::vector<Socket> held;
  for (int i = 0; i < 3; ++i) {
    held.emplace_back(srv.port);
    held.back().send("POST /ipc/size HTTP/1.1\r\n");  // a request begun, the connection kept
  }
  EXPECT_EQ(srv.call("size").substr(0, 12), "HTTP/1.1 200");
  int sockets = 0;
  for (const auto& [fd, target, cloexec] : own_descriptors()) {
    if (!target.starts_with("socket:") || std::find(inherited.begin(), inherited.end(), target) != inherited.end()) continue;
    ++sockets;
    EXPECT_TRUE(cloexec) << fd << " " << target;
  }
  EXPECT_GE(sockets, 4);  // the listener and the three held connections, at least
  int careless = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  auto r = run_capture("/bin/sh", {"-c", "find /proc/$$/fd -mindepth 1 -printf '%f %l\\n'"});
  ::close(careless), ::close(pipe_fds[0]), ::close(pipe_fds[1]);
  ASSERT_TRUE(r);
  std::istringstream lines(r->out);
  std::string line;
  while (std::getline(lines, line)) {
    int fd = std::stoi(line);
    auto target = line.substr(line.find(' ') + 1);
    // 0 to 2 are the standard streams; the listing's own look at /proc is the only other one.
    if (fd > 2) {
      EXPECT_TRUE(target.empty() || target.starts_with("/proc/")) << line;
    }
  }
}
