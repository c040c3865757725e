// The built program under load from local clients: many open event streams and connections that
// trickle their headers leave commands answering, many calls at once are all answered, a huge
// declared body is refused at once, and memory stays flat over many physics runs.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell/loopback_client.hpp"
#include "tests/src/child_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using loopback_client::Socket;

namespace {

using namespace tl_test_process;

// Each side holds more than a thousand sockets.
void raise_descriptor_limit() {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur < 4096) {
    r.rlim_cur = std::min<rlim_t>(r.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

struct Program {
  fs::path home;
  Child child;
  std::string token;
  int port = 0;

  explicit Program(const std::string& name) {
    raise_descriptor_limit();
    home = fs::temp_directory_path() / ("tl-load-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "run");
    child = start(TL_TESSALOOM_PATH, {}, home);
    auto line = read_line(child.out, 10s);
    std::smatch m;
    std::regex re("^OSTREL_IPC http://127\\.0\\.0\\.1:([0-9]+) ([0-9a-f]{64})\n$");
    EXPECT_TRUE(std::regex_match(line, m, re)) << line;
    if (m.size() == 3) {
      port = std::stoi(m[1]);
      token = m[2];
    }
  }
  ~Program() {
    kill(child.pid, SIGTERM);
    wait_exit(child.pid, 5s);
    close(child.out);
    fs::remove_all(home);
  }
  std::string call(const std::string& command, const std::string& json = "{}") {
    Socket s(port);
    s.send(loopback_client::post(command, token, json));
    return s.response();
  }
  std::string get(const std::string& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  }
  // Resident memory of the program in KiB.
  long rss_kib() const {
    std::ifstream in("/proc/" + std::to_string(child.pid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }
};

bool opened(const std::string& s) { return s.find(": open\n\n") != std::string::npos; }

}  // namespace

TEST(Load, StreamsAndTricklingClientsLeaveCommandsAnswering) {
  Program p("streams");
  ASSERT_GT(p.port, 0);
  std::vector<Socket> streams;
  streams.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    streams.emplace_back(p.port);
    ASSERT_TRUE(streams.back().ok()) << i;
    streams.back().send(p.get("/events"));
  }
  for (auto& s : streams) ASSERT_TRUE(opened(s.read_until(5s, opened)));
  // No token needed for this: any local user can hold connections half-way through a header.
  std::vector<Socket> trickling;
  for (int i = 0; i < 100; ++i) {
    trickling.emplace_back(p.port);
    trickling.back().send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  for (int round = 0; round < 3; ++round) {
    for (auto& t : trickling) t.send("a");
    auto t0 = std::chrono::steady_clock::now();
    auto answer = p.call("app_icon");
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(loopback_client::body_of(answer), "\"black\"");
    // A stalled channel answers only when the trickling headers time out (10 s); under a loaded
    // machine a served call can still take a good part of a second.
    EXPECT_LT(took, 2s) << round;
  }
  // Every stream is still served: an event reaches all of them.
  EXPECT_EQ(loopback_client::body_of(p.call("cancel_login")), "null");
  for (auto& s : streams)
    EXPECT_NE(s.read_until(5s, [](const std::string& r) { return r.find("event: ostrel-auth") != std::string::npos; })
                  .find("event: ostrel-auth"),
              std::string::npos);
}

TEST(Load, ConcurrentCallsAreAllAnswered) {
  Program p("calls");
  ASSERT_GT(p.port, 0);
  std::vector<Socket> calls;
  for (int i = 0; i < 200; ++i) calls.emplace_back(p.port);
  for (auto& c : calls) c.send(loopback_client::post("app_icon", p.token));
  int answered = 0;
  for (auto& c : calls) answered += loopback_client::body_of(c.response()) == "\"black\"";
  EXPECT_EQ(answered, 200);
}

TEST(Load, HugeDeclaredBodyIsRefusedAtOnce) {
  Program p("huge");
  ASSERT_GT(p.port, 0);
  Socket s(p.port);
  s.send("POST /ipc/write_granted_file HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + p.token +
         "\r\nContent-Type: application/octet-stream\r\nx-ostrel-path: /tmp/x.pdf\r\nContent-Length: 2147483648\r\n\r\n");
  // Answered without a byte of the body.
  EXPECT_EQ(s.response(2s).substr(0, 12), "HTTP/1.1 413");
  Socket anonymous(p.port);
  anonymous.send("POST /ipc/write_granted_file HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n");
  EXPECT_EQ(anonymous.response(2s).substr(0, 12), "HTTP/1.1 401");
}

// The page reads each run's channel (here after the run was stopped); the stream ends once the last
// frame is taken, nothing is replayed, and memory does not grow with the number of runs.
TEST(Load, MemoryStaysFlatOverManyPhysicsRuns) {
  Program p("runs");
  ASSERT_GT(p.port, 0);
  std::string sources;
  for (int i = 0; i < 400; ++i) {
    int x = 10 + (i % 40) * 9, y = 10 + (i / 40) * 9;
    if (i) sources += ",";
    sources += R"({"owner":"b)" + std::to_string(i) + R"(","loops":[[[)" + std::to_string(x) + "," + std::to_string(y) +
               "],[" + std::to_string(x + 6) + "," + std::to_string(y) + "],[" + std::to_string(x + 6) + "," +
               std::to_string(y + 6) + "],[" + std::to_string(x) + "," + std::to_string(y + 6) + "]]]}";
  }
  long after_warm_up = 0;
  for (int run = 1; run <= 100; ++run) {
    std::string channel = std::to_string(run);
    auto started = p.call("physics_rigid_start", R"({"request":{"sources":[)" + sources +
                                                     R"(],"board":[400,300],"settings":{"bounce":0.2,"friction":0.5,"frames":300}},"onEvent":"__CHANNEL__:)" +
                                                     channel + "\"}");
    auto body = loopback_client::body_of(started);
    ASSERT_TRUE(body.starts_with(R"({"run":)")) << body;
    auto id = body.substr(7, body.find(',') - 7);
    EXPECT_EQ(loopback_client::body_of(p.call("physics_rigid_stop", R"({"run":)" + id + "}")), "null");
    Socket reader(p.port);
    reader.send(p.get("/channel/" + channel));
    EXPECT_TRUE(reader.closed_within(5s)) << run;
    EXPECT_NE(reader.received().find(R"(data: {"type":"frame","frame":0,)"), std::string::npos) << run;
    if (run == 100) {
      Socket again(p.port);
      again.send(p.get("/channel/" + channel));
      EXPECT_FALSE(again.closed_within(200ms));
      EXPECT_EQ(again.received().find("data:"), std::string::npos);
    }
    if (run == 10) after_warm_up = p.rss_kib();
  }
  long at_end = p.rss_kib();
  ASSERT_GT(after_warm_up, 0);
  // 90 more runs of 400 bodies: a kept world or channel of each would add far more than this.
  EXPECT_LT(at_end - after_warm_up, 16 * 1024) << after_warm_up << " KiB -> " << at_end << " KiB";
}
