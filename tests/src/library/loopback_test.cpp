// Library and material files through the built program's loopback channel, signed in by a stored
// sign-in in its own data folder, as the front end reaches them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <future>
#include <regex>

#include "../child_process.hpp"
#include "../stored_sign_in.hpp"
#include "../test_app.hpp"
#include "common/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tl_test_process;
using tl::json::Value;

// The constructor does all the setting up: it makes the home folder, stores the sign-in, starts
// the program and reads where it listens. A test can call it as soon as the object exists. The
// tests check `token` for emptiness first, since without it no later answer would mean anything.
struct SignedIn {
  fs::path home;
  Child child;
  std::string url, token;
  mutable std::atomic<unsigned> calls{0};  // each call its own body file: the tests call from several threads

  // `before` runs once the home folder exists but before the program starts, so whatever it plants
  // is already there when the program first looks.
  explicit SignedIn(const std::string& name, std::vector<std::string> args = {},
                    const std::function<void(const fs::path&)>& before = {})
      : home(app_test::fresh_dir(name)) {
    fs::create_directories(home / "run");
    if (before) before(home);
    app_test::store_sign_in(home);
    child = start(TL_TESSALOOM_PATH, std::move(args), home);
    auto e = read_endpoint(child.out);
    url = e.url;
    token = e.token;
  }
  ~SignedIn() {
    // The order matters: the program is told to stop and waited for before its pipe is closed and
    // its home deleted. Otherwise it could still be writing into the folder while remove_all walks
    // it.
    kill(child.pid, SIGTERM);
    wait_exit(child.pid, 5s);
    close(child.out);
    fs::remove_all(home);
  }
  // The answer's body (status line dropped) for a JSON call; `ok` tells whether it was a 200.
  std::string ipc(const std::string& command, const Value& args, bool* ok = nullptr) const {
    auto body = home / ("body-" + std::to_string(calls++) + ".json");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before curl opens it.
    std::ofstream(body, std::ios::binary) << tl::json::write(args);
    // curl appends a space and the status code to the body, as in `null 200`. The five-second
    // limit turns a call that hangs into one without a 200, so a stuck command fails the test
    // instead of stopping it.
    auto out = sh("curl -s --max-time 5 -w ' %{http_code}' -H 'Authorization: Bearer " + token +
                  "' -H 'Content-Type: application/json' --data-binary @" + body.string() + " '" + url + "/ipc/" +
                  command + "'");
    if (ok) *ok = out.ends_with(" 200");
    // Cuts at the last space, because the body may hold spaces of its own: `"a b" 200` becomes `"a
    // b"`.
    return out.substr(0, out.rfind(' '));
  }
  // A raw body to write_granted_file; the answer's body and its status code after a space.
  std::string write_granted(const std::string& path, const std::string& content) const {
    // One fixed file name, unlike in `ipc`, so calls to this on the same object must not overlap.
    auto body = home / "body.bin";
    std::ofstream(body, std::ios::binary) << content;
    std::string encoded;
    // The path travels in a header inside a single-quoted shell word, so bytes outside the short
    // list are percent-encoded: a space (0x20) becomes %20 and a quote %27. Going byte by byte
    // also covers UTF-8 names. The unsigned type keeps `c >> 4` within 0 to 15 and isalnum defined
    // for bytes above 127.
    for (unsigned char c : path) {
      static const char* hex = "0123456789ABCDEF";
      if (std::isalnum(c) || c == '/' || c == '.' || c == '-') encoded += static_cast<char>(c);
      else encoded += {'%', hex[c >> 4], hex[c & 15]};
    }
    return sh("curl -s --max-time 5 -w ' %{http_code}' -H 'Authorization: Bearer " + token +
              "' -H 'Content-Type: application/octet-stream' -H 'x-ostrel-path: " + encoded + "' --data-binary @" +
              body.string() + " '" + url + "/ipc/write_granted_file'");
  }
  // The status code of a call sent with the given Host header.
  std::string status_with_host(const std::string& host) const {
    // The connection still goes to `url`; only the Host header differs from what curl would send.
    // The body is dropped, so the result is the bare code.
    return sh("curl -s -o /dev/null --max-time 5 -w '%{http_code}' -H 'Host: " + host + "' -H 'Authorization: Bearer " +
              token + "' -H 'Content-Type: application/json' --data-binary '{}' '" + url + "/ipc/auth_status'");
  }
};

TEST(LibraryLoopback, WrittenListedReadBackAndRemoved) {
  SignedIn p("lib-loopback");
  ASSERT_FALSE(p.token.empty());
  EXPECT_NE(p.ipc("auth_status", Value::object({})).find(R"("signed_in":true)"), std::string::npos);

  // Non-ASCII text and a backslash escape make the comparisons below fail if the text is
  // re-encoded anywhere on the way.
  const std::string text = "{\"이름\":\"블록\",\"tab\":\"\\t\"}";
  bool ok = false;
  EXPECT_EQ(p.ipc("write_library", Value::object({{"kind", "blocks"}, {"name", "a.ostrel-block.json"}, {"json", text}}), &ok),
            "null");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.ipc("list_library", Value::object({{"kind", "blocks"}})), "[\"a.ostrel-block.json\"]");
  // read_library answers with a JSON string that holds the file's text, so one parse gives the
  // text back. read_material_file further down answers with the file's raw bytes and is compared
  // without parsing.
  auto read = tl::json::parse(p.ipc("read_library", Value::object({{"kind", "blocks"}, {"name", "a.ostrel-block.json"}})));
  ASSERT_TRUE(read && read->as_string());
  EXPECT_EQ(*read->as_string(), text);
  EXPECT_EQ(app_test::slurp(p.home / "Documents" / "Ostrel" / "blocks" / "a.ostrel-block.json"), text);
  EXPECT_EQ(p.ipc("remove_library", Value::object({{"kind", "blocks"}, {"name", "a.ostrel-block.json"}})), "null");
  EXPECT_EQ(p.ipc("list_library", Value::object({{"kind", "blocks"}})), "[]");

  const std::string settings = "{\"거칠기\":0.5}";
  EXPECT_EQ(p.ipc("write_material_file", Value::object({{"folder", "metal"}, {"name", "material.json"}, {"text", settings}}),
                  &ok),
            "null");
  EXPECT_TRUE(ok);
  EXPECT_NE(p.ipc("list_materials", Value::object({})).find("metal"), std::string::npos);
  EXPECT_EQ(p.ipc("read_material_file", Value::object({{"folder", "metal"}, {"name", "material.json"}})), settings);
}

// A local user hostile to the running program: a foreign Host is refused, FIFOs answer at once while
// the other commands keep answering, and links planted in granted, library and material folders never
// lead a write outside or to the stored sign-in.
TEST(LibraryLoopback, HostileLocalUser) {
  SignedIn p("lib-hostile", {}, [](const fs::path& home) {
    fs::create_directories(home / "outside");
    std::ofstream(home / "outside" / "secret.txt") << "secret";
  });
  ASSERT_FALSE(p.token.empty());
  const auto port = p.url.substr(p.url.rfind(':') + 1);
  EXPECT_EQ(p.status_with_host("127.0.0.1:" + port), "200");
  EXPECT_EQ(p.status_with_host("localhost:" + port), "200");
  EXPECT_EQ(p.status_with_host("evil.example:" + port), "400");
  EXPECT_EQ(p.status_with_host("127.0.0.1:1"), "400");
  EXPECT_EQ(p.status_with_host("127.0.0.1.evil.example:" + port), "400");

  const auto blocks = p.home / "Documents" / "Ostrel" / "blocks";
  // Listing creates the folder, which mkfifo needs, as it makes no parent folders.
  EXPECT_EQ(p.ipc("list_library", Value::object({{"kind", "blocks"}})), "[]");
  ASSERT_EQ(::mkfifo((blocks / "f.ostrel-block.json").c_str(), 0600), 0);
  // Opening a FIFO that has no writer normally blocks the reader. Eight reads at once would then
  // tie up several of the program's threads, and curl's time limit would leave an empty body in
  // place of the expected message.
  std::vector<std::future<std::string>> reads;
  for (int i = 0; i < 8; ++i)
    reads.push_back(std::async(std::launch::async, [&] {
      bool ok = true;
      auto r = p.ipc("read_library", Value::object({{"kind", "blocks"}, {"name", "f.ostrel-block.json"}}), &ok);
      return ok ? std::string("200") : r;
    }));
  for (auto& r : reads) EXPECT_EQ(r.get(), "\"일반 파일이 아니어서(FIFO, 장치 등) 열 수 없습니다.\"");
  // The FIFO has a valid entry name yet stays out of the listing, and both commands still answer
  // after the eight reads.
  EXPECT_EQ(p.ipc("list_library", Value::object({{"kind", "blocks"}})), "[]");
  EXPECT_EQ(p.ipc("list_materials", Value::object({})), "[]");

  fs::create_symlink(p.home / "outside" / "secret.txt", blocks / "x.ostrel-block.json");
  fs::create_symlink(p.home / "data" / "com.dunmere.ostrel" / "sign-in.bin", blocks / "s.ostrel-block.json");
  bool ok = true;
  p.ipc("read_library", Value::object({{"kind", "blocks"}, {"name", "x.ostrel-block.json"}}), &ok);
  EXPECT_FALSE(ok);
  p.ipc("read_library", Value::object({{"kind", "blocks"}, {"name", "s.ostrel-block.json"}}), &ok);
  EXPECT_FALSE(ok);
  // Both writes report success, so the answer alone proves nothing; the check that counts is that
  // the linked file outside keeps its text.
  for (const char* n : {"x.ostrel-block.json", "s.ostrel-block.json"})
    EXPECT_EQ(p.ipc("write_library", Value::object({{"kind", "blocks"}, {"name", n}, {"json", "{}"}})), "null");
  EXPECT_EQ(app_test::slurp(p.home / "outside" / "secret.txt"), "secret");
  EXPECT_EQ(p.ipc("auth_status", Value::object({})).find(R"("signed_in":true)") != std::string::npos, true);
}

TEST(LibraryLoopback, HostileLocalUserAgainstGrantedFiles) {
  // This home belongs to the test and is separate from `p.home`. It has to be filled before the
  // program starts, because the document's path is one of its arguments.
  const auto home = app_test::fresh_dir("lib-granted-home");
  fs::create_directories(home / "work");
  fs::create_directories(home / "outside");
  std::ofstream(home / "work" / "poster.tessaloom") << "doc";
  std::ofstream(home / "outside" / "secret.txt") << "secret";
  // The document named on the command line is granted with its folder.
  SignedIn p("lib-granted", {(home / "work" / "poster.tessaloom").string()});
  ASSERT_FALSE(p.token.empty());
  fs::create_symlink(home / "outside" / "secret.txt", home / "work" / "link.png");
  fs::create_symlink(p.home / "data" / "com.dunmere.ostrel" / "sign-in.bin", home / "work" / "signin.png");
  // The stored bytes are not known to the test, so they are taken before the writes and compared
  // afterwards.
  const auto sealed = app_test::slurp(p.home / "data" / "com.dunmere.ostrel" / "sign-in.bin");
  EXPECT_EQ(p.write_granted((home / "work" / "link.png").string(), "png"), "null 200");
  EXPECT_EQ(p.write_granted((home / "work" / "signin.png").string(), "png"), "null 200");
  EXPECT_EQ(app_test::slurp(home / "outside" / "secret.txt"), "secret");
  EXPECT_EQ(app_test::slurp(p.home / "data" / "com.dunmere.ostrel" / "sign-in.bin"), sealed);
  // An ordinary file in the same folder does change, which shows that the two `null 200` answers
  // above do not come from writes that go nowhere.
  EXPECT_EQ(p.write_granted((home / "work" / "poster.tessaloom").string(), "saved"), "null 200");
  EXPECT_EQ(app_test::slurp(home / "work" / "poster.tessaloom"), "saved");
  fs::remove_all(home);
}

}  // namespace
