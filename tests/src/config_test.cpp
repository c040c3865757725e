/*
 * Pins the generated application context: product identity, main window, plugin settings and the
 * shell commands that its authority admits. The tests read one shared context, built on first use
 * and not changed afterwards, so they can run in any order. The updater checks work on copies of
 * the configured settings and override one key at a time. The permission checks put concrete
 * command ids to the authority, for a local and for a remote caller.
 */
#include <gtest/gtest.h>

#include "shell/config.hpp"
#include "src/lib/context.hpp"
#include "src/updates/state.hpp"

namespace {
const tl::shell::Context& ctx() {
  static const tl::shell::Context c = app_lib::generated_context(app_lib::embedded_assets());
  return c;
}
}  // namespace

TEST(Config, IdentityWindowAndSecurity) {
  const auto& c = ctx().config;
  EXPECT_EQ(c.product_name, "Tessaloom");
  EXPECT_EQ(c.version, "0.1.3");
  EXPECT_EQ(c.identifier, "com.dunmere.ostrel");
  EXPECT_EQ(ctx().package.version, (tl::shell::SemVer{0, 1, 3}));
  EXPECT_EQ(ctx().package.crate_name, "app");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Tessaloom");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.size, (tl::shell::Size{1440, 900}));
  EXPECT_EQ(w.min_size, (tl::shell::Size{1024, 680}));
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.maximized);
  EXPECT_FALSE(w.decorations);
  EXPECT_EQ(w.additional_browser_args, "--enable-features=CanvasDrawElement");
  EXPECT_FALSE(c.csp);
  EXPECT_FALSE(c.webview_fixed_runtime);
  EXPECT_EQ(c.dev_url, "http://localhost:5174/");
  EXPECT_EQ(c.bundle_icons.size(), 5u);
  ASSERT_TRUE(ctx().window_icon);
  // 4096 bytes make 1024 pixels at four bytes each, for example 32 x 32.
  EXPECT_EQ(ctx().window_icon->rgba.size(), 4096u);
  EXPECT_FALSE(ctx().app_icon);
}

TEST(Config, PluginSettings) {
  const auto& p = ctx().config.plugins;
  EXPECT_EQ(tl::json::write(*p.find("deep-link")), R"({"desktop":{"schemes":["com.dunmere.ostrel"]}})");
  const auto* u = p.find("updater");
  ASSERT_TRUE(u);
  std::vector<std::string> keys;
  for (const auto& m : *u->as_object()) keys.push_back(m.key);
  // Compared by position, so an added, missing or reordered key fails.
  EXPECT_EQ(keys, (std::vector<std::string>{"allowDowngrades", "endpoints", "pubkey", "requireSignedVersion", "windows"}));
  EXPECT_EQ(u->find("pubkey")->as_string()->size(), 152u);
  EXPECT_TRUE(u->find("endpoints")->as_array()->front().as_string()->ends_with("/releases/latest.json"));
  EXPECT_TRUE(app_lib::updates::updater_configured(u));
}

// The base is the configured section that PluginSettings shows to be accepted, so each refusal is
// due to the one key a row overrides. The last row's key is not in that section and is added.
TEST(Config, UpdaterConfiguredOnlyWhenSafe) {
  auto base = *ctx().config.plugins.find("updater");
  struct Case {
    const char* key;
    tl::json::Value value;
  } cases[] = {
      {"requireSignedVersion", false},
      {"allowDowngrades", true},
      {"pubkey", ""},
      {"pubkey", "  \n"},
      {"endpoints", tl::json::Value::array()},
      {"endpoints", tl::json::Value::array({"http://releases.example/releases/latest.json"})},
      {"endpoints", tl::json::Value::array({"https://"})},
      {"endpoints", tl::json::Value::array({"https://user@host.example/x"})},
      {"endpoints", tl::json::Value::array({"https://user:pw@host.example/x"})},
      {"endpoints", tl::json::Value::array({"https://host.example/x#frag"})},
      {"dangerousAcceptInvalidCerts", true},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row; with a shared one, an earlier row's bad value would remain and
    // every later row would be refused because of it.
    auto v = base;
    v.set(c.key, c.value);
    EXPECT_FALSE(app_lib::updates::updater_configured(&v)) << c.key << " " << tl::json::write(c.value);
  }
  EXPECT_FALSE(app_lib::updates::updater_configured(nullptr));
}

TEST(Config, PermissionsGrantExactly97ShellCommands) {
  auto granted = app_lib::granted_shell_commands();
  EXPECT_EQ(granted.size(), 97u);
  const auto& auth = *ctx().authority;
  EXPECT_EQ(auth.allowed().size(), 97u);
  tl::shell::acl::Caller own;
  std::size_t admitted = 0, total = 0;
  for (const auto& m : tl::shell::acl::shell_modules()) {
    for (auto c : m.commands) {
      ++total;
      // Walks the declared commands instead of the granted list: a granted id that no module
      // declares would be in allowed() but not counted here, leaving the total under 97.
      if (auth.admit(tl::shell::acl::command_id(m.module, c), own)) ++admitted;
    }
  }
  EXPECT_EQ(admitted, 97u);
  // Some declared commands must be refused, so admitting everything cannot pass.
  EXPECT_GT(total, 97u);
  for (auto id : {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close",
                  "plugin:window|destroy", "plugin:window|start_dragging", "plugin:window|title",
                  "plugin:window|inner_size", "plugin:event|emit"})
    EXPECT_TRUE(auth.admit(id, own)) << id;
  for (auto id : {"plugin:window|set_title", "plugin:window|set_size", "plugin:window|set_position",
                  "plugin:dialog|open", "plugin:fs|read_file", "plugin:opener|open_url", "plugin:updater|check",
                  "plugin:deep-link|get_current", "plugin:log|log"})
    EXPECT_FALSE(auth.admit(id, own)) << id;
  // The same title command is admitted for the default caller above, so this refusal comes from
  // the caller's origin and not from the command.
  tl::shell::acl::Caller remote;
  remote.local_origin = false;
  remote.origin = "https://evil.example";
  EXPECT_FALSE(auth.admit("plugin:window|title", remote));
}
