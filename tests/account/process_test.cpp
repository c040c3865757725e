// The built account service: its command line, the HTTP parser's limits, and a kill in the middle of
// writes that loses no answered write.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <thread>

#include "account/service.hpp"
#include "account/tokens.hpp"
#include "common/form.hpp"
#include "tests/account/browser.hpp"
#include "tests/account/service_process.hpp"
#include "tests/shell/loopback_client.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tl_test_process::sh;

namespace {

// Sends bytes on a fresh connection and reads the answer until the peer closes.
std::string raw_exchange(int port, const std::string& bytes) {
  loopback_client::Socket c(port);
  if (!c.ok()) return "";
  c.send(bytes);
  c.closed_within(10s);
  return c.received();
}

fs::path fresh(const std::string& name) {
  auto d = fs::path(testing::TempDir()) / ("acct-" + name);
  fs::remove_all(d);
  fs::create_directories(d / "run");
  return d;
}

}  // namespace

TEST(AccountProgram, HelpVersionAndBadOptions) {
  std::string p = TL_ACCOUNT_PATH;
  EXPECT_NE(sh(p + " --help").find("Usage: tessaloom-account [options]"), std::string::npos);
  EXPECT_EQ(sh(p + " --version"), "tessaloom-account " TL_ACCOUNT_VERSION_TEXT "\n");
  EXPECT_EQ(sh(p + " -V"), "tessaloom-account " TL_ACCOUNT_VERSION_TEXT "\n");
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"--port 70000", "--port needs a number from 0 to 65535"},
      {"--port", "--port needs a number from 0 to 65535"},
      {"--token-lifetime 0", "--token-lifetime needs 1 to 86400"},
      {"--callback-page http://example.org/cb", "--callback-page needs an https address"},
      {"--frobnicate", "unknown option --frobnicate"},
      {"--bind nowhere --data-dir /tmp/x-acct", "not an IP address: nowhere"},
  };
  for (const auto& c : cases) {
    auto out = sh(p + " " + c.args + " 2>&1; echo \" rc=$?\"");
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
    EXPECT_EQ(out.find(" rc=0"), std::string::npos) << c.args;
  }
}

TEST(AccountProgram, ParserLimitsAnswerWithStatuses) {
  auto home = fresh("limits");
  tl_test_account::Service s(home / "data");
  auto big_header = std::string(20000, 'a');
  EXPECT_TRUE(s.curl("-H 'X-Big: " + big_header + "' " + s.base + "/health").ends_with(" 431"));
  auto body = home / "body.json";
  {
    std::FILE* f = std::fopen(body.c_str(), "w");
    std::string b(70000, ' ');
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  EXPECT_TRUE(s.curl("-H 'Content-Type: application/json' --data-binary @" + body.string() + " '" + s.base +
                     "/auth/v1/token?grant_type=pkce'")
                  .ends_with(" 413"));
  // Not HTTP at all, then the service still answers.
  EXPECT_TRUE(raw_exchange(std::stoi(s.base.substr(s.base.rfind(':') + 1)), "NOT HTTP\r\n\r\n")
                  .starts_with("HTTP/1.1 400 "));
  EXPECT_EQ(s.curl(s.base + "/health"), "{\"ok\":true} 200");
  EXPECT_TRUE(s.curl("-X PATCH " + s.base + "/auth/v1/user").ends_with(" 405"));
}

// Pages, JSON answers and the parser's refusals all say that their type is not to be guessed.
TEST(AccountProgram, EveryAnswerForbidsTypeSniffing) {
  auto home = fresh("nosniff");
  tl_test_account::Service s(home / "data");
  const int port = std::stoi(s.base.substr(s.base.rfind(':') + 1));
  const std::string host = "Host: " + s.base.substr(7) + "\r\nConnection: close\r\n\r\n";
  for (const std::string& request : {"GET /health HTTP/1.1\r\n" + host, "GET /nowhere HTTP/1.1\r\n" + host,
                                     "GET /auth/v1/authorize?provider=google HTTP/1.1\r\n" + host,
                                     "GET /rest/v1/profiles HTTP/1.1\r\n" + host, std::string("NOT HTTP\r\n\r\n")}) {
    auto got = raw_exchange(port, request);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 ")) << request;
    EXPECT_NE(got.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << request << got;
  }
}

// Where a body ends must be plain from the headers: a transfer coding that is not chunked last, or
// two lengths, is answered 400 and the connection closed, so nothing after it is read as a request.
TEST(AccountProgram, ABodyOfUnclearLengthEndsTheConnection) {
  auto home = fresh("framing");
  tl_test_account::Service s(home / "data");
  const int port = std::stoi(s.base.substr(s.base.rfind(':') + 1));
  const std::string host = "Host: " + s.base.substr(7) + "\r\n";
  const std::string next = "GET /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  auto answers = [](const std::string& got) {
    std::size_t n = 0;
    for (auto at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++n;
    return n;
  };
  struct Case {
    const char* what;
    std::string headers;
    const char* status;
  } cases[] = {
      {"gzip", "Transfer-Encoding: gzip\r\n", "400"},
      {"chunked, then gzip", "Transfer-Encoding: chunked, gzip\r\n", "400"},
      {"an unknown coding", "Transfer-Encoding: xchunked\r\n", "400"},
      {"two lengths", "Content-Length: 0\r\nContent-Length: 5\r\n", "400"},
      {"a length and chunked", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "400"},
  };
  for (const auto& c : cases) {
    auto got = raw_exchange(port, "POST /health HTTP/1.1\r\n" + host + c.headers + "\r\n" + next);
    EXPECT_TRUE(got.starts_with(std::string("HTTP/1.1 ") + c.status + " ")) << c.what << ": " << got;
    EXPECT_EQ(answers(got), 1u) << c.what << ": " << got;
  }
  // Chunked last is a body like any other; the request after it is answered.
  auto chunked =
      raw_exchange(port, "POST /health HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next);
  EXPECT_EQ(answers(chunked), 2u) << chunked;
  EXPECT_NE(chunked.find("{\"ok\":true}"), std::string::npos) << chunked;
}

// Writers change their profiles over and over while the service is killed with SIGKILL: after a
// restart every change that was answered is there and the database is intact.
TEST(AccountProgram, AnsweredWritesSurviveAKill) {
  auto home = fresh("kill");
  auto data = home / "data";
  constexpr int kWriters = 4;
  struct Writer {
    std::string token, id;
    std::atomic<std::uint64_t> answered{0};
  };
  std::array<Writer, kWriters> writers;
  {
    tl_test_account::Service s(data);
    for (int w = 0; w < kWriters; ++w) {
      auto verifier = std::string(43, static_cast<char>('a' + w));
      auto challenge = tl_account::s256(verifier);
      auto redirect = "http://127.0.0.1:1/auth/callback?state=" + std::string(43, 's');
      std::string why;
      auto location = tl_test_account::browse_sign_in(
          s.base + "/auth/v1/authorize?provider=google&redirect_to=" +
              tl::form::encode(redirect) + "&code_challenge=" + challenge +
              "&code_challenge_method=s256&prompt=select_account",
          home / ("jar" + std::to_string(w)), "writer" + std::to_string(w), "password" + std::to_string(w), &why);
      ASSERT_FALSE(location.empty()) << why;
      auto code = location.substr(location.find("code=") + 5);
      auto tokens = s.curl("-H 'Content-Type: application/json' -d '{\"auth_code\":\"" + code +
                           "\",\"code_verifier\":\"" + verifier + "\"}' '" + s.base + "/auth/v1/token?grant_type=pkce'");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(tokens, m, std::regex("\"access_token\":\"([^\"]+)\".*\"id\":\"([^\"]+)\"")))
          << tokens;
      writers[w].token = m[1];
      writers[w].id = m[2];
      auto created = s.curl("-H 'Authorization: Bearer " + writers[w].token +
                            "' -H 'Content-Type: application/json' -d '{\"id\":\"" + writers[w].id +
                            "\",\"nickname\":null}' " + s.base + "/rest/v1/profiles");
      ASSERT_TRUE(created.ends_with(" 201")) << created;
      writers[w].answered = 1;
    }
    std::vector<std::thread> threads;
    for (auto& w : writers) {
      threads.emplace_back([&s, &w, n = threads.size()] {
        for (;;) {
          auto v = w.answered.load();
          auto r = s.curl("-X PATCH -H 'Authorization: Bearer " + w.token +
                          "' -H 'Prefer: return=representation' -H 'Content-Type: application/json' -d "
                          "'{\"nickname\":\"w" + std::to_string(n) + "v" + std::to_string(v + 1) + "\",\"version\":" + std::to_string(v + 1) +
                          "}' '" + s.base + "/rest/v1/profiles?id=eq." + w.id + "&version=eq." + std::to_string(v) + "'");
          if (!r.ends_with(" 200") || r.find("\"version\":" + std::to_string(v + 1)) == std::string::npos) return;
          w.answered = v + 1;
        }
      });
    }
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(s.stop(SIGKILL), -1);
    for (auto& t : threads) t.join();
  }
  tl_test_account::Service again(data);
  for (auto& w : writers) {
    EXPECT_GT(w.answered.load(), 3u);
    auto row = again.curl("-H 'Authorization: Bearer " + w.token + "' '" + again.base +
                          "/rest/v1/profiles?select=version&id=eq." + w.id + "'");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(row, m, std::regex("\"version\":([0-9]+)"))) << row;
    auto kept = std::stoull(m[1]);
    // The change in flight at the kill may have landed without its answer; none answered is lost.
    EXPECT_TRUE(kept == w.answered || kept == w.answered + 1) << kept << " vs " << w.answered;
  }
  again.stop(SIGTERM);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data / "accounts.sqlite3").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(db);
}
