/*
 * Checks the permission catalogue and the decision whether a caller may run a command. The
 * catalogue tests pin the number of permissions and sets in each bundle, so a command added or
 * dropped there shows up as a changed count. The admission test builds an authority from that
 * catalogue plus a single grant, then varies one property of the caller or the command at a time.
 */
#include "shell/acl.hpp"

#include <gtest/gtest.h>

using namespace tl::shell::acl;

TEST(Acl, GlobPatterns) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("ma*", "main"));
  EXPECT_TRUE(glob_match("m?in", "main"));
  // An empty pattern is no wildcard: it does not match a window name.
  EXPECT_FALSE(glob_match("", "main"));
}

TEST(Acl, CatalogueSizes) {
  auto cat = build_catalogue();
  ASSERT_EQ(cat.size(), 16u);
  EXPECT_EQ(cat.begin()->first, "core");  // the core bundle sorts first
  // Nine members, as many as there are core: bundles in the rows below.
  EXPECT_EQ(cat.at("core").default_set.members.size(), 9u);
  struct Row {
    const char* key;
    std::size_t permissions;
  } rows[] = {{"core:app", 30}, {"core:event", 8},   {"core:image", 10}, {"core:menu", 44},  {"core:path", 16},
              {"core:resources", 2}, {"core:tray", 24}, {"core:webview", 36}, {"core:window", 156},
              {"deep-link", 8}, {"dialog", 10}, {"log", 2}, {"opener", 7}, {"updater", 8}};
  for (const auto& r : rows) EXPECT_EQ(cat.at(r.key).permissions.size(), r.permissions) << r.key;
  // The file-system plug-in: its 25 commands allowed and denied, 88 scope and kind permissions, and
  // sets whose members are all its own permissions.
  const auto& fs = cat.at("fs");
  // 25 commands allowed and denied make 50, and the 88 others bring the total to 138.
  EXPECT_EQ(fs.permissions.size(), 138u);
  EXPECT_EQ(fs.sets.size(), 153u);
  EXPECT_TRUE(fs.permissions.contains("deny-read-text-file-lines-next"));
  EXPECT_EQ(fs.permissions.at("allow-copy-file").allow, std::vector<std::string>{"copy_file"});
  for (const auto& [id, set] : fs.sets) {
    EXPECT_FALSE(set.members.empty()) << id;
    // Members resolve directly to permissions, so a set that named another set would fail here.
    for (const auto& m : set.members) EXPECT_TRUE(fs.permissions.contains(m)) << id << " " << m;
  }
  for (const auto& [key, defs] : cat)
    if (key != "fs") {
      EXPECT_TRUE(defs.sets.empty()) << key;
    }
  EXPECT_TRUE(cat.at("dialog").permissions.contains("allow-ask"));
  // A permission's name need not be its command: allow-confirm opens the command message.
  EXPECT_EQ(cat.at("dialog").permissions.at("allow-confirm").allow, std::vector<std::string>{"message"});
}

TEST(Acl, AdmissionRules) {
  CommandTable allowed;
  // The grant is for local callers in the window main, which a default Caller satisfies. The
  // callers below each break one of these conditions.
  allowed["plugin:window|title"].push_back(Grant{ExecutionContext::Local, "", {"main"}, {}, std::nullopt});
  Authority a(build_catalogue(), allowed, {}, false);
  Caller own;
  Caller remote;
  remote.local_origin = false;
  remote.origin = "https://evil.example";
  Caller other_window;
  other_window.window = "other";
  other_window.webview = "other";

  EXPECT_TRUE(a.admit("plugin:window|title", own));
  EXPECT_FALSE(a.admit("plugin:window|title", remote));
  EXPECT_FALSE(a.admit("plugin:window|title", other_window));
  EXPECT_FALSE(a.admit("plugin:window|set_title", own));
  EXPECT_TRUE(a.admit("app_icon", own));           // the program's own commands need no grant
  EXPECT_TRUE(a.admit("not_a_command", own));      // admitted; the handler answers not found
  EXPECT_FALSE(a.admit("app_icon", remote));
  // Fetching channel messages is let through even for a remote origin and with no grant in the
  // table.
  EXPECT_TRUE(a.admit(Authority::kChannelFetch, remote));
  EXPECT_EQ(refused_text("plugin:dialog|open"), "Command plugin:dialog|open not allowed by ACL");
}
