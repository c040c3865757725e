#include <gtest/gtest.h>

#include <fstream>

#include "shell/deep_link.hpp"
#include "src/lib/setup.hpp"
#include "test_app.hpp"

TEST(SecondInstance, DocumentsAndLinks) {
  app_test::TestApp t("second");
  auto& app = *t.app;
  std::vector<std::string> opened, links;
  app.events().listen("open-files", [&](const std::string& p) { opened.push_back(p); });
  app.events().listen(tl::shell::DeepLink::kEvent, [&](const std::string& p) { links.push_back(p); });
  auto doc = t.dir / "poster.tessaloom";
  std::ofstream(doc) << "{}";
  app.windows().minimize("main");

  auto on_loop = [&](std::vector<std::string> args, std::string cwd) {
    std::promise<void> done;
    app.loop().post([&] {
      app_lib::on_second_instance(app, args, cwd);
      done.set_value();
    });
    done.get_future().get();
  };
  on_loop({"tessaloom", "poster.tessaloom"}, t.dir.string());  // relative to the second process's folder
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "[{\"path\":\"" + doc.string() + "\",\"name\":\"poster.tessaloom\",\"size\":2}]");
  auto w = app.windows().get("main");
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->focused);

  on_loop({"tessaloom", "com.dunmere.ostrel://auth/callback?code=x"}, "/");
  EXPECT_EQ(links.size(), 1u);
  EXPECT_EQ(opened.size(), 1u);

  on_loop({"tessaloom", "com.dunmere.ostrel://auth/callback?code=x", doc.string()}, "/");
  EXPECT_EQ(links.size(), 1u);  // more than one argument: the link reaches nobody
  EXPECT_EQ(opened.size(), 2u);

  on_loop({"tessaloom"}, "/");
  EXPECT_EQ(opened.size(), 2u);
  // Documents of a later launch never enter the launch-file list.
  EXPECT_EQ(t.call("launch_files").text, "[]");
}
