// Metafiles as Office writes them (../shared/corpora/real/emf): PowerPoint's EMF+ dual files, whose
// GDI records draw, and Excel's plain EMF. Their references are LibreOffice's and Inkscape's
// drawings of the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/eps/metafile/metafile.hpp"
#include "engine/text/fontdb/database.hpp"
#include "engine/text/layout/layout.hpp"

namespace {

namespace nk = tindrel_doc::node::kind;
using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kFolder = TL_REAL_EMF;

std::optional<tindrel_eps::MetafileImport> open(const std::string& name) {
  std::ifstream f(kFolder / name, std::ios::binary);
  if (!f) return std::nullopt;
  const Bytes b((std::istreambuf_iterator<char>(f)), {});
  auto m = tindrel_eps::import_metafile(b);
  EXPECT_TRUE(m) << name << ": " << (m ? "" : m.error());
  if (!m) return std::nullopt;
  return std::move(*m);
}

struct Drawn {
  std::size_t images = 0, texts = 0;
  std::string text;  // every text run, one after another
};
void walk(const tindrel_doc::NodeRef& n, Drawn& d) {
  if (std::holds_alternative<nk::Image>(n->kind)) ++d.images;
  if (const auto* t = std::get_if<nk::Type>(&n->kind)) {
    ++d.texts;
    for (const auto& r : t->text->runs) d.text += r.text;
  }
  if (const auto* ch = tindrel_doc::node::children_of(n->kind))
    for (const auto& c : *ch) walk(c, d);
}
Drawn drawn(const tindrel_eps::MetafileImport& m) {
  Drawn d;
  for (const auto& l : m.document.layers) walk(l, d);
  return d;
}

TEST(MetafileReal, OfficePicturesDrawWhatTheirRecordsHold) {
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder.string();
  // Pictures as LibreOffice and Inkscape draw them: every transparent icon (a mask and its
  // picture) and every text record that is not blank, with nothing left out.
  struct Case {
    const char* name;
    std::size_t images, texts;
  };
  for (const auto& c :
       {Case{"ABW-ONLINE_AbwonlineMaster-image10.emf", 4, 33}, Case{"ABW-ONLINE_AbwonlineMaster-image13.emf", 7, 0},
        Case{"ABW-ONLINE_AbwonlineMaster-image17.emf", 4, 40}, Case{"ABW-ONLINE_AbwonlineMaster-image19.emf", 6, 58},
        Case{"ABW-ONLINE_AbwonlineMaster-image12.emf", 0, 96}, Case{"zening_EFT-image10.emf", 1, 1}}) {
    auto m = open(c.name);
    if (!m) continue;
    EXPECT_TRUE(m->warnings.empty()) << c.name << ": " << m->warnings.front();
    const Drawn d = drawn(*m);
    EXPECT_EQ(d.images, c.images) << c.name;
    EXPECT_EQ(d.texts, c.texts) << c.name;
  }
}

TEST(MetafileReal, SymbolBulletsAreBullets) {
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder.string();
  // PowerPoint's list bullets are U+F0B7 in the Symbol font: the bullet, not a private-use code.
  auto m = open("ABW-ONLINE_AbwonlineMaster-image12.emf");
  ASSERT_TRUE(m);
  const std::string text = drawn(*m).text;
  std::size_t bullets = 0;
  for (std::size_t at = text.find("\u2022"); at != std::string::npos; at = text.find("\u2022", at + 1)) ++bullets;
  EXPECT_EQ(bullets, 13u);
  EXPECT_EQ(text.find("\uF0B7"), std::string::npos);
}

TEST(MetafileReal, TextFollowsExcelsAdvances) {
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder.string();
  // "User Guide" in Arial, which isn't installed and draws in its metric clone: its advances put
  // the last glyph 56 device units (56 points under the file's mapping) after the first;
  // LibreOffice draws it 55.87 points after.
  auto m = open("zening_EFT-image1.emf");
  ASSERT_TRUE(m);
  const tindrel_doc::TextObject* obj = nullptr;
  std::function<void(const tindrel_doc::NodeRef&)> find = [&](const tindrel_doc::NodeRef& n) {
    if (const auto* t = std::get_if<nk::Type>(&n->kind)) obj = &*t->text;
    if (const auto* ch = tindrel_doc::node::children_of(n->kind))
      for (const auto& c : *ch) find(c);
  };
  for (const auto& l : m->document.layers) find(l);
  ASSERT_TRUE(obj);
  const auto laid = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), *obj);
  ASSERT_EQ(laid.glyphs.size(), 10u);
  EXPECT_NEAR(laid.glyphs.back().x - laid.glyphs.front().x, 56.0, 0.2);
}

TEST(MetafileReal, ARunEndsWhereTheNextBegins) {
  if (!std::filesystem::is_directory(kFolder)) GTEST_SKIP() << "no " << kFolder.string();
  // PowerPoint splits words over records, the second placed at the first's advances: "sellers"
  // ("... we offer sell" and "ers that ..."; the stand-in for Calibri once made "ff" one glyph and
  // left the run unspaced), "cases" and "32-bit". One spacing for a whole run left the stand-in's
  // glyphs short of the next record: "ca ses", "32 -bit".
  struct Case {
    const char* file;
    const char* ends;
    const char* next;
  };
  for (const auto& c : {Case{"ABW-ONLINE_AbwonlineMaster-image16.emf", "we offer sell", "ers that"},
                        Case{"ABW-ONLINE_AbwonlineMaster-image12.emf", "on ATX ca", "ses"},
                        Case{"ABW-ONLINE_AbwonlineMaster-image19.emf", "two modes: 32", "-"}}) {
    auto m = open(c.file);
    ASSERT_TRUE(m);
    std::vector<const tindrel_doc::TextObject*> objs;
    std::function<void(const tindrel_doc::NodeRef&)> find = [&](const tindrel_doc::NodeRef& n) {
      if (const auto* t = std::get_if<nk::Type>(&n->kind)) objs.push_back(&*t->text);
      if (const auto* ch = tindrel_doc::node::children_of(n->kind))
        for (const auto& k : *ch) find(k);
    };
    for (const auto& l : m->document.layers) find(l);
    auto text_of = [](const tindrel_doc::TextObject& o) {
      std::string t;
      for (const auto& r : o.runs) t += r.text;
      return t;
    };
    auto at = std::find_if(objs.begin(), objs.end(), [&](const auto* o) { return text_of(*o).ends_with(c.ends); });
    ASSERT_NE(at, objs.end()) << c.ends;
    ASSERT_NE(at + 1, objs.end());
    ASSERT_TRUE(text_of(**(at + 1)).starts_with(c.next)) << c.next;
    auto& db = tindrel_text::fontdb::shared();
    const auto first = tindrel_text::layout::layout_text(db, **at);
    const auto next = tindrel_text::layout::layout_text(db, **(at + 1));
    ASSERT_EQ(first.glyphs.size(), text_of(**at).size());
    const double end = (*at)->xf.e + first.glyphs.back().x + first.glyphs.back().advance;
    const double start = (*(at + 1))->xf.e + next.glyphs.front().x;
    EXPECT_NEAR(end, start, 0.05) << c.ends;
  }
}

}  // namespace
