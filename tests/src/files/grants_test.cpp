/*
 * Sets out how a path's text decides what may be read or written. The first tests cover the normal
 * form and the extension; the later ones fill a Grants and ask it about neighbouring paths, where
 * a file grant and a folder grant give different rights.
 */
#include <gtest/gtest.h>

#include "src/files/state.hpp"

using namespace app_lib::files;

// Repeated slashes, "." and a trailing slash vanish, but ".." is refused, not resolved:
// "/Work/../b.png" gets no key instead of "/b.png". Relative and empty paths have no key either.
TEST(GrantKey, NormalFormOfPaths) {
  struct Case {
    const char* path;
    std::optional<std::string> key;
  } cases[] = {
      {"/Work/Poster.PDF", "/Work/Poster.PDF"},  // letter case is kept: the file system tells them apart
      {"/Work//Art/./a.png", "/Work/Art/a.png"},
      {"/Work/Art/", "/Work/Art"},
      {"//Work", "/Work"},
      {"/", "/"},
      {"/Work/../b.png", std::nullopt},
      {"/Work/..", std::nullopt},
      {"a.png", std::nullopt},
      {"./a.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(grant_key(c.path), c.key) << c.path;
}

// The dot that opens a name starts no extension, so ".tessaloom" has none while ".a.B" gives "b".
// A final dot gives an empty extension, which is distinct from nullopt.
TEST(LowercaseExtension, LastComponentRule) {
  struct Case {
    const char* path;
    std::optional<std::string> ext;
  } cases[] = {
      {"/x/Plan.TESSALOOM", "tessaloom"},
      {"/x/.tessaloom", std::nullopt},
      {"/x/.a.B", "b"},
      {"/x/archive.tar.GZ", "gz"},
      {"/x/name", std::nullopt},
      {"/x/name.", ""},
      {"/x/..", std::nullopt},
      {"/x/a.PNG/", "png"},
      {"/x/a.\xC3\x89PS", "\xC3\x89ps"},  // only ASCII letters are lowered
      {"/x/a.p\xFFg", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase_extension(c.path), c.ext) << c.path;
}

TEST(Grants, EmptyGrantsAllowNothing) {
  Grants g;
  for (const char* p : {"/", "/x/a.png", "/x/a.tessaloom"}) {
    EXPECT_FALSE(is_granted(g, p));
    EXPECT_FALSE(may_write(g, p));
  }
}

TEST(Grants, ReadCheckIsExactButForSeparators) {
  Grants g;
  grant_file(g, "/x/A.png");
  EXPECT_TRUE(is_granted(g, "/x//A.png"));
  EXPECT_TRUE(is_granted(g, "/x/./A.png"));
  EXPECT_FALSE(is_granted(g, "/x/a.png"));
  EXPECT_FALSE(is_granted(g, "/x/y/../A.png"));
  grant_file(g, "/x/y/../B.png");  // refused: a ".." path is never granted
  EXPECT_FALSE(is_granted(g, "/x/y/../B.png"));
  // The refused grant left no entry behind; the set still holds just /x/A.png.
  EXPECT_EQ(g.files.size(), 1u);
}

// Beside a granted document, a new name needs an export extension, must sit directly in that
// folder and must avoid Windows device names. Those match in any letter case on the part before
// the first dot, even with a space after it, so "con .tar.png" fails while "com10.png" passes.
TEST(Grants, ExportsBesideASavedDocument) {
  Grants g;
  grant_file(g, "/Work/poster.tessaloom");
  grant_folder_of(g, "/Work/poster.tessaloom");
  // 196 letters plus ".png" make 200 bytes, the longest name that passes; one more letter is
  // refused. The limit counts bytes, not characters: 67 Hangul syllables of 3 bytes each plus
  // ".png" are 71 characters but 205 bytes.
  std::string name200 = std::string(196, 'a') + ".png";
  std::string hangul67;
  for (int i = 0; i < 67; ++i) hangul67 += "\xEA\xB0\x80";  // 가
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"/Work/poster.tessaloom", true},
      {"/Work/poster-2.png", true},
      {"/Work/Poster.PDF", true},
      {"/Work/a.jpeg", true},
      {"/Work/a.webp", true},
      {"/Work/a.TIF", true},
      {"/Work/a.svg", true},
      {"/Work/a.eps", true},
      {"/Work/com10.png", true},
      {"/Work/" + name200, true},
      {"/Work/a" + name200, false},
      {"/Work/" + hangul67 + ".png", false},
      {"/Work/notes.txt", false},
      {"/Work/poster.gif", false},
      {"/Work/sub/poster.png", false},
      {"/Other/poster.png", false},
      {"/Work/CON.png", false},
      {"/Work/con .tar.png", false},
      {"/Work/lpt1.pdf", false},
      {"/Work/Nul.svg", false},
      {"/Work/.hidden.png", false},
      {"/Work/dot.png.", false},
      {"/Work/space.png ", false},
      {"/Work/a|b.png", false},
      {"/Work/a:b.png", false},
      {"/Work/a\x01" "b.png", false},
      {"/Work/a\xC2\x85" "b.png", false},  // U+0085, a control character
      {"/Work/a\xFF.png", false},
      {"/Work/../Work/x.png", false},
      {"/Work", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_write(g, c.path), c.ok) << c.path;
  // A folder grant never allows a read.
  EXPECT_FALSE(is_granted(g, "/Work/poster-2.png"));
}

// Without grant_folder_of the right to write stays with the one file, so a sibling with an allowed
// extension is refused.
TEST(Grants, AnOpenedFileMayBeWrittenBackButNotBesides) {
  Grants g;
  grant_file(g, "/Docs/photo.png");
  EXPECT_TRUE(may_write(g, "/Docs/photo.png"));
  EXPECT_FALSE(may_write(g, "/Docs/photo-2.png"));
}
