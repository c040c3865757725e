/*
 * Checks how a list of path arguments becomes a list of files to open, with grants added along the
 * way, and how that list is then handed over through a store that the first take empties.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "src/files/state.hpp"
#include "../test_app.hpp"

namespace fs = std::filesystem;
using app_lib::files::FileGrants;

TEST(LaunchFiles, WhatIsTaken) {
  auto dir = app_test::fresh_dir("launch");
  auto make = [&](const char* name, std::string_view content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };
  auto plan = make("Plan.TESSALOOM", "abc");
  auto notes = make("notes.json", "{}");
  auto logo = make("logo.gif", "x");
  auto hidden = make(".tessaloom", "x");
  auto pdf = make("flyer.pdf", "%PDF");
  fs::create_directories(dir / "pictures.png");
  // The system resolves "sub/.." only if sub exists; without it the last argument would be a
  // missing file.
  fs::create_directories(dir / "sub");
  FileGrants grants;
  // Four of nine arguments are taken, in their given order. The others fail on extension
  // (logo.gif, .tessaloom), on being a folder or missing, or on being relative with no base folder
  // given.
  auto got = app_lib::files::collect_launch_files(
      grants,
      {plan, notes, logo, hidden, pdf, (dir / "pictures.png").string(), (dir / "missing.pdf").string(), "rel.json",
       (dir / "sub" / ".." / "notes.json").string()},
      std::nullopt);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (app_lib::GrantedFile{plan, "Plan.TESSALOOM", 3}));
  EXPECT_EQ(got[1].name, "notes.json");
  EXPECT_EQ(got[2].name, "flyer.pdf");
  EXPECT_EQ(got[3].name, "notes.json");  // listed, but a ".." path is not granted
  auto g = grants.lock();
  EXPECT_TRUE(g->files.contains(plan));
  EXPECT_TRUE(g->files.contains(pdf));
  EXPECT_TRUE(g->folders.contains(dir.string()));  // own documents grant their folder
  // Four files are listed but three are granted: plan, notes and pdf.
  EXPECT_EQ(g->files.size(), 3u);
  g.release();

  auto rel = app_lib::files::collect_launch_files_from(grants, {"notes.json"}, dir.string());
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].path, notes);
  // A NUL ends the path for the system: flyer.pdf is not taken for an own document.
  const std::string nul = pdf + std::string(1, '\0') + ".tessaloom";
  // A new set is needed because the first one already holds this folder, which would hide a wrong
  // folder grant.
  FileGrants fresh;
  EXPECT_TRUE(app_lib::files::collect_launch_files_from(fresh, {nul}, dir.string()).empty());
  EXPECT_TRUE(fresh.lock()->folders.empty());
  fs::remove_all(dir);
}

TEST(LaunchFiles, TakenOnce) {
  app_lib::files::LaunchFiles launch;
  app_lib::files::store_launch_files(launch, {{"/a.pdf", "a.pdf", 1}});
  EXPECT_EQ(app_lib::files::take_launch_files(launch).size(), 1u);
  EXPECT_TRUE(app_lib::files::take_launch_files(launch).empty());
}
