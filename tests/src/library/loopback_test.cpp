// Library and material files through the built program's loopback channel, signed in by a stored
// sign-in in its own data folder, as the front end reaches them.
#include <gtest/gtest.h>

#include <regex>

#include "../child_process.hpp"
#include "../test_app.hpp"
#include "common/json.hpp"
#include "src/auth/stored.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tl_test_process;
using tl::json::Value;

struct SignedIn {
  fs::path home;
  Child child;
  std::string url, token;

  explicit SignedIn(const std::string& name) : home(app_test::fresh_dir(name)) {
    fs::create_directories(home / "run");
    {
      // The child has no session bus, so its sealing key is the key file beside sign-in.bin.
      tl::env::ScopedOverride bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
      app_lib::auth::AuthFields f;
      f.sign_in_path = (home / "data" / "com.dunmere.ostrel" / "sign-in.bin").string();
      const auto now = app_lib::auth::unix_now();
      f.device = app_lib::auth::Device{"0f8fad5b-d9cb-469f-a165-70867728950e", now, now + 1000, true, {}};
      app_lib::auth::save_sign_in(f);
    }
    child = start(TL_TESSALOOM_PATH, {}, home);
    auto e = read_endpoint(child.out);
    url = e.url;
    token = e.token;
  }
  ~SignedIn() {
    kill(child.pid, SIGTERM);
    wait_exit(child.pid, 5s);
    close(child.out);
    fs::remove_all(home);
  }
  // The answer's body (status line dropped) for a JSON call; `ok` tells whether it was a 200.
  std::string ipc(const std::string& command, const Value& args, bool* ok = nullptr) const {
    auto body = home / "body.json";
    std::ofstream(body, std::ios::binary) << tl::json::write(args);
    auto out = sh("curl -s --max-time 5 -w ' %{http_code}' -H 'Authorization: Bearer " + token +
                  "' -H 'Content-Type: application/json' --data-binary @" + body.string() + " '" + url + "/ipc/" +
                  command + "'");
    if (ok) *ok = out.ends_with(" 200");
    return out.substr(0, out.rfind(' '));
  }
};

TEST(LibraryLoopback, WrittenListedReadBackAndRemoved) {
  SignedIn p("lib-loopback");
  ASSERT_FALSE(p.token.empty());
  EXPECT_NE(p.ipc("auth_status", Value::object({})).find(R"("signed_in":true)"), std::string::npos);

  const std::string text = "{\"이름\":\"블록\",\"tab\":\"\\t\"}";
  bool ok = false;
  EXPECT_EQ(p.ipc("write_library", Value::object({{"kind", "blocks"}, {"name", "a.ostrel-block.json"}, {"json", text}}), &ok),
            "null");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.ipc("list_library", Value::object({{"kind", "blocks"}})), "[\"a.ostrel-block.json\"]");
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

}  // namespace
