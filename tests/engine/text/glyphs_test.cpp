/*
 * Checks the font database through its public calls: adding font bytes, mapping characters to
 * glyphs, and reading outlines, advances, boxes and embedding permission. Tests build their own
 * database, feed it font data made by the fixtures or read from disk, then fetch the new faces
 * from the shared face list and query them. Outlines are compared with FreeType's, and the two
 * outline caches are inspected directly under their mutexes. Face order matters in several tests,
 * because new faces are picked from the end of the list. The last test reuses one database for
 * many damaged fonts and only then reads the faces that were accepted.
 */
#include "engine/text/fontdb/glyphs.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/env.hpp"
#include "engine/text/fontdb/lookup.hpp"
#include "fixtures.hpp"

namespace tindrel_text::fontdb {
namespace {

using tindrel_geom::CurveElement;
using tindrel_geom::ElemKind;

std::unique_ptr<FontDatabase> empty_system_db() {
  // The override ends with this function, so the database has to be made while it is still in
  // force.
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", "");
  return FontDatabase::make();
}

// Relies on new faces being appended, so the last one is the one just added. The bytes must yield
// exactly one face that is no duplicate: the expectation doesn't stop the function, which would
// then return whichever face is last.
FaceRef add_and_get(FontDatabase& db, fixtures::Bytes bytes) {
  EXPECT_EQ(add_font_data(db, std::move(bytes), std::nullopt), 1u);
  return db.faces.read([](const auto& f) { return f.back(); });
}

// FreeType's unhinted outline in font units, drawn with the same pen rules (y negated).
GlyphPath freetype_outline(const char* file, std::uint32_t code_point) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  GlyphPath out;
  // FreeType returns 0 on success. A file that can't be opened leaves the path empty, which the
  // caller sees as a different number of contours.
  if (FT_New_Face(lib, file, 0, &face) == 0) {
    FT_UInt g = FT_Get_Char_Index(face, code_point);
    // Without scaling the coordinates stay whole font units rather than 26.6 pixels, so they need
    // no division before the comparison.
    if (FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
      // Zeroed members matter here: shift and delta also belong to this struct, and at 0 they pass
      // the coordinates through unchanged.
      FT_Outline_Funcs funcs{};
      // The callbacks capture nothing, so that they convert to C function pointers; the path
      // travels in the user pointer. Returning anything but 0 would stop the decomposition.
      funcs.move_to = [](const FT_Vector* to, void* u) {
        auto* p = static_cast<GlyphPath*>(u);
        // FreeType has no callback for the end of a contour, so the start of the next one closes
        // the previous. The last contour is closed after the decomposition.
        if (!p->empty()) p->push_back(CurveElement::close_path());
        p->push_back(CurveElement::move_to({double(to->x), -double(to->y)}));
        return 0;
      };
      funcs.line_to = [](const FT_Vector* to, void* u) {
        static_cast<GlyphPath*>(u)->push_back(CurveElement::line_to({double(to->x), -double(to->y)}));
        return 0;
      };
      funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* u) {
        static_cast<GlyphPath*>(u)->push_back(
            CurveElement::quad_to({double(c->x), -double(c->y)}, {double(to->x), -double(to->y)}));
        return 0;
      };
      funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
        static_cast<GlyphPath*>(u)->push_back(CurveElement::cubic_to(
            {double(c1->x), -double(c1->y)}, {double(c2->x), -double(c2->y)}, {double(to->x), -double(to->y)}));
        return 0;
      };
      FT_Outline_Decompose(&face->glyph->outline, &funcs, &out);
      if (!out.empty()) out.push_back(CurveElement::close_path());
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return out;
}

// The contours as sets of points visited, closing lines made explicit (the two libraries differ in
// whether a contour repeats its start before closing).
std::vector<std::vector<tindrel_geom::Point>> contours(const GlyphPath& p) {
  std::vector<std::vector<tindrel_geom::Point>> out;
  for (const auto& e : p) {
    switch (e.kind) {
      // Opens a new contour, which the cases below append to through back(); a path must therefore
      // begin with a move.
      case ElemKind::MoveTo: out.push_back({e.p[0]}); break;
      case ElemKind::LineTo: out.back().push_back(e.p[0]); break;
      // Control points are stored in front of the end point and the element kind is dropped, so
      // the comparison covers point positions and their order only.
      case ElemKind::QuadTo: out.back().insert(out.back().end(), {e.p[0], e.p[1]}); break;
      case ElemKind::CubicTo: out.back().insert(out.back().end(), {e.p[0], e.p[1], e.p[2]}); break;
      case ElemKind::ClosePath:
        // A contour visiting (0,0), (9,0), (9,9), (0,0) is cut to its first three points, the same
        // as one that leaves the return to its close. The size check keeps a contour of a single
        // point from becoming empty.
        if (out.back().size() > 1 && out.back().back() == out.back().front()) out.back().pop_back();
        break;
    }
  }
  return out;
}

TEST(GlyphOutline, AgreesWithFreeType) {
  auto db = empty_system_db();
  struct Font {
    const char* file;
    const char* family;
  } fonts[] = {{fixtures::kDejaVu, "DejaVu Sans"}, {"/usr/share/fonts/opentype/inter/Inter-Bold.otf", "Inter"}};
  for (const auto& font : fonts) {
    auto bytes = fixtures::read_file(font.file);
    ASSERT_FALSE(bytes.empty()) << font.file;
    add_font_data(*db, bytes, font.file);
    // Finds the face by the path given when it was added, not by its place in the list. No match
    // gives an empty reference, caught by the assertion below.
    FaceRef face = db->faces.read([&](const auto& faces) {
      for (const auto& f : faces)
        if (f->path && f->path->string() == font.file) return f;
      return FaceRef();
    });
    ASSERT_TRUE(face) << font.file;
    for (std::uint32_t cp : {U'A', U'g', U'@', U'O', U'%', U'\u00e9'}) {
      std::uint32_t g = glyph_for_char(*face, cp);
      // Glyph 0 stands for a missing character; without this check both sides could agree on the
      // wrong shape.
      ASSERT_NE(g, 0u) << cp;
      auto ours = glyph_outline(*db, *face, g);
      auto theirs = freetype_outline(font.file, cp);
      ASSERT_FALSE(ours->empty());
      auto a = contours(*ours), b = contours(theirs);
      // Has to abort rather than just report, since the loop indexes both lists with the same
      // number. The point counts are asserted for the same reason.
      ASSERT_EQ(a.size(), b.size()) << font.family << " U+" << cp;
      for (std::size_t c = 0; c < a.size(); ++c) {
        ASSERT_EQ(a[c].size(), b[c].size()) << font.family << " U+" << cp << " contour " << c;
        // FreeType rounds the implied on-curve midpoints of quadratic contours to whole units.
        for (std::size_t i = 0; i < a[c].size(); ++i) {
          // Control points at 101 and 104 have their midpoint at 102.5, which FreeType's
          // whole-number division makes 102. That difference of exactly 0.5 still passes.
          EXPECT_NEAR(a[c][i].x, b[c][i].x, 0.5) << font.family << " U+" << cp;
          EXPECT_NEAR(a[c][i].y, b[c][i].y, 0.5) << font.family << " U+" << cp;
        }
      }
    }
  }
}

// The steps are ordered: pointer comparisons need entries to stay cached, so the cache is filled
// to its limit only at the end.
TEST(GlyphOutline, CacheAndEmptyOutlines) {
  auto db = empty_system_db();
  FaceRef face = add_and_get(*db, fixtures::renamed_font("Cache Test", "Regular"));
  // Valid glyph numbers run from 0 to count - 1, so count + 5 names no glyph.
  std::uint32_t count = hb_face_get_glyph_count(face->shaper_data());
  auto empty = glyph_outline(*db, *face, count + 5);
  EXPECT_TRUE(empty->empty());
  // Comparing pointers shows that the second call returns the same object, even for an empty
  // outline, and not an equal copy.
  EXPECT_EQ(glyph_outline(*db, *face, count + 5).get(), empty.get());

  // The top of a capital letter lies at negative y.
  auto h = glyph_outline(*db, *face, glyph_for_char(*face, 'H'));
  double top = 0;
  for (const auto& e : *h)
    if (e.kind != ElemKind::ClosePath) top = std::min(top, e.p[0].y);
  EXPECT_LT(top, -500);
  EXPECT_EQ(glyph_outline(*db, *face, glyph_for_char(*face, 'H')).get(), h.get());

  // The point box is the outline's, control points included; none for an empty outline.
  EXPECT_FALSE(glyph_point_box(*db, *face, count + 5));
  EXPECT_FALSE(glyph_point_box(*db, *face, glyph_for_char(*face, ' ')));
  for (char c : {'H', 'g'}) {
    const std::uint32_t g = glyph_for_char(*face, std::uint32_t(c));
    auto box = glyph_point_box(*db, *face, g);
    ASSERT_TRUE(box) << c;
    auto path = glyph_outline(*db, *face, g);
    ASSERT_EQ(path->front().kind, ElemKind::MoveTo);
    // Starts inside out, so the first point sets all four sides: (3, -5) gives x0 = x1 = 3 and y0
    // = y1 = -5.
    tindrel_geom::Rect want{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& e : *path)
      for (const auto& p : e.points()) {
        want.x0 = std::min(want.x0, p.x), want.y0 = std::min(want.y0, p.y);
        want.x1 = std::max(want.x1, p.x), want.y1 = std::max(want.y1, p.y);
      }
    // Exact equality is fair because minimum and maximum pick existing coordinates and do no
    // arithmetic.
    EXPECT_EQ(*box, want) << c;
  }
  auto g_box = *glyph_point_box(*db, *face, glyph_for_char(*face, 'g'));
  EXPECT_GT(g_box.y1, 0);  // the descender, below the baseline (y down)

  {
    // The map is touched directly, so its mutex is held; the block releases it before
    // glyph_outline is called again.
    std::lock_guard l(db->outline_cache_mutex);
    // Filler entries use a face number meant to match no real face, and i makes each key distinct.
    for (std::uint32_t i = 0; db->outline_cache.size() < kOutlineCacheLimit; ++i)
      db->outline_cache[{0xFFFFFFFFu, i}] = CachedOutline{empty, std::nullopt};
  }
  // 'A' was not asked for earlier in this test, so it misses the full cache and has to be
  // inserted.
  glyph_outline(*db, *face, glyph_for_char(*face, 'A'));
  std::lock_guard l(db->outline_cache_mutex);
  // One entry left means that a full cache is emptied as a whole before the insertion, not trimmed
  // by one.
  EXPECT_EQ(db->outline_cache.size(), 1u);
}

// A glyph's outline moved by a linear part is made once per face, glyph and the bits of that part
// (a mirrored zero is another part), gives the bounds of every translation, and the cache stays
// within its limit.
TEST(GlyphOutline, MovedByALinearPartOnce) {
  auto db = empty_system_db();
  FaceRef face = add_and_get(*db, fixtures::renamed_font("Linear Test", "Regular"));
  const std::uint32_t g = glyph_for_char(*face, 'g');
  // The first four numbers, the linear part, are the same; only the translation differs, so both
  // must share one cached outline.
  const tindrel_geom::Affine at10{0.01, 0, 0, 0.01, 72, 700}, elsewhere{0.01, 0, 0, 0.01, -5.5, 3};
  auto moved = glyph_linear_outline(*db, *face, g, at10);
  EXPECT_EQ(glyph_linear_outline(*db, *face, g, elsewhere).get(), moved.get());
  // 0.0 and -0.0 compare equal as numbers, so only a key made of their bits tells these two parts
  // apart.
  EXPECT_NE(glyph_linear_outline(*db, *face, g, tindrel_geom::Affine{0.01, 0, -0.0, 0.01, 0, 0}).get(), moved.get());
  EXPECT_NE(glyph_linear_outline(*db, *face, g, tindrel_geom::Affine{0.02, 0, 0, 0.02, 0, 0}).get(), moved.get());
  auto path = glyph_outline(*db, *face, g);
  for (const auto& t : {at10, elsewhere}) {
    const auto want = tindrel_geom::path::curve_path_data_bounds(*path, t);
    const auto got = tindrel_geom::path::linear_outline_bounds(*moved, *path, t);
    ASSERT_TRUE(want && got);
    EXPECT_EQ(*got, *want);
  }
  // Scales run from 0.01 to 0.014999. The first repeats the part of at10; the other 4999 are new,
  // which with the three parts above makes 5002 distinct ones.
  for (int i = 0; i < 5000; ++i) {
    glyph_linear_outline(*db, *face, g, tindrel_geom::Affine{0.01 + i * 1e-6, 0, 0, 0.01, 0, 0});
    std::lock_guard l(db->linear_outline_mutex);
    ASSERT_LE(db->linear_outlines.size, kLinearOutlineCacheLimit);
  }
  std::lock_guard l(db->linear_outline_mutex);
  // With 5002 distinct parts requested, fewer than 5000 entries proves that some were dropped.
  EXPECT_LT(db->linear_outlines.entries.size(), 5000u);
}

TEST(GlyphAccess, CharMapAndAdvance) {
  auto db = empty_system_db();
  FaceRef face = add_and_get(*db, fixtures::renamed_font("Adv Test", "Regular"));
  EXPECT_EQ(glyph_for_char(*face, 0x4E00), 0u);
  EXPECT_EQ(glyph_for_char(*face, 'z'), 0u);  // not in the subset
  std::uint32_t a = glyph_for_char(*face, 'A');
  ASSERT_NE(a, 0u);
  EXPECT_EQ(glyph_advance_or_half_em(*face, a), 1401.0);  // DejaVu Sans 'A' in its 2048 units
  EXPECT_EQ(face->upem, 2048.0);
  // A glyph number beyond the font falls back to half the em: 2048 / 2 = 1024.
  EXPECT_EQ(glyph_advance_or_half_em(*face, 100000), 1024.0);
}

// Rebuilds the font with its OS/2 table cut or zero-padded to the given length. The two-byte
// fsType field sits at offset 8, so it is written only if the table has at least 10 bytes.
fixtures::Bytes with_os2(fixtures::Bytes font, std::uint16_t fs_type, std::size_t length) {
  auto t = fixtures::split_sfnt(font);
  auto& os2 = t[fixtures::tag("OS/2")];
  os2.resize(length, 0);
  if (length >= 10) fixtures::set16(os2, 8, fs_type);
  return fixtures::build_sfnt(t);
}

// The rows fix how flags combine: 0x0006 gives 0 although 0x0002 alone gives 2, and 0x0208 gives 2
// without the 0x0002 bit. The last two rows set the boundary: a 77-byte table is not consulted and
// yields 0, while 78 bytes are enough.
TEST(GlyphAccess, EmbeddingPermission) {
  auto db = empty_system_db();
  struct Case {
    std::uint16_t fs_type;
    std::size_t length;
    std::uint8_t permission;
  } cases[] = {{0x0000, 96, 0}, {0x0002, 96, 2}, {0x0004, 96, 0}, {0x0100, 96, 1},
               {0x0208, 96, 2}, {0x0006, 96, 0}, {0x0002, 77, 0}, {0x0002, 78, 2}};
  auto base = fixtures::renamed_font("Perm", "Regular");
  int n = 0;
  for (const auto& c : cases) {
    // A distinct version keeps each file from being a duplicate of the last.
    auto t = fixtures::split_sfnt(with_os2(base, c.fs_type, c.length));
    t[fixtures::tag("name")] = fixtures::name_table({{1, "Perm"}, {2, "Regular"}, {5, "v" + std::to_string(n++)}});
    FaceRef face = add_and_get(*db, fixtures::build_sfnt(t));
    EXPECT_EQ(embedding_permission(*face), c.permission) << c.fs_type << " " << c.length;
  }
}

TEST(AddFontData, DuplicatesAndCollections) {
  auto db = empty_system_db();
  auto font = fixtures::renamed_font("Dup Sans", "Regular");
  EXPECT_EQ(add_font_data(*db, font, std::nullopt), 1u);
  // Remembered to show that a rejected add leaves the generation alone, while a successful one
  // raises it by exactly one.
  std::uint64_t g = db->generation();
  EXPECT_EQ(add_font_data(*db, font, std::nullopt), 0u);
  EXPECT_EQ(db->generation(), g);
  // Same family and style, no version, other bytes: not added either; another version is.
  EXPECT_EQ(add_font_data(*db, fixtures::renamed_font("DUP SANS", "regular", std::nullopt, "AB"), std::nullopt), 0u);
  EXPECT_EQ(add_font_data(*db, fixtures::renamed_font("Dup Sans", "Regular", "2.0"), std::nullopt), 1u);
  EXPECT_EQ(db->generation(), g + 1);

  auto ttc = fixtures::build_ttc({fixtures::renamed_font("Coll", "Regular"), fixtures::renamed_font("Coll", "Bold"),
                                  fixtures::renamed_font("Coll", "Italic")});
  EXPECT_EQ(add_font_data(*db, ttc, std::nullopt), 3u);
  auto faces = db->faces.read([](const auto& f) { return f; });
  // The three faces were appended in collection order, so the face at size - 3 + i must carry
  // index i.
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(faces[faces.size() - 3 + i]->index, i);
    EXPECT_EQ(faces[faces.size() - 3 + i]->family, "Coll");
  }
}

TEST(AddFontData, HostileBytesAddNothing) {
  auto db = empty_system_db();
  fixtures::Bytes huge;
  fixtures::put32(huge, fixtures::tag("ttcf"));
  fixtures::put32(huge, 0x00010000);
  // The collection header claims over four billion fonts, yet the data is only 268 bytes long: 12
  // for the header and 64 offsets of 4. Each offset is 12, the start of the offset list itself,
  // where no font begins.
  fixtures::put32(huge, 0xFFFFFFFFu);
  for (int i = 0; i < 64; ++i) fixtures::put32(huge, 12);
  EXPECT_EQ(add_font_data(*db, huge, std::nullopt), 0u);
  auto real = fixtures::renamed_font("Cut", "Regular");
  for (std::size_t len : {std::size_t(12), std::size_t(200), real.size() / 3, real.size() - 7}) {
    fixtures::Bytes cut(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(len));
    std::size_t added = add_font_data(*db, cut, std::nullopt);
    // A cut font may still be accepted, and either outcome is fine. If it is, the readers must
    // cope with the tables that are left.
    if (added) {
      FaceRef f = db->faces.read([](const auto& faces) { return faces.back(); });
      for (std::uint32_t g = 0; g < 8; ++g) glyph_outline(*db, *f, g);
      glyph_for_char(*f, 'A');
      embedding_permission(*f);
    }
  }
  EXPECT_EQ(add_font_data(*db, {}, std::nullopt), 0u);
}

}  // namespace
}  // namespace tindrel_text::fontdb

namespace tindrel_text::fontdb {
namespace {

// Looks only at the first point of an element, which is its end point for moves and lines but a
// control point for curves. It suits outlines made of straight lines; an empty path gives -1e9.
double right_edge(const GlyphPath& p) {
  double x = -1e9;
  for (const auto& e : p)
    if (e.kind != ElemKind::ClosePath) x = std::max(x, e.p[0].x);
  return x;
}

// Named instances are faces of their own whose outlines and advances are taken at their location.
TEST(GlyphOutline, AtTheVariationLocation) {
  auto db = empty_system_db();
  ASSERT_EQ(add_font_data(*db, fixtures::variable_font(), std::nullopt), 3u);
  auto faces = db->faces.read([](const auto& f) { return std::vector<FaceRef>(f.end() - 3, f.end()); });
  EXPECT_EQ(faces[0]->style, "Regular");
  EXPECT_TRUE(faces[0]->location.empty());
  EXPECT_EQ(faces[1]->style, "Black");
  EXPECT_EQ(faces[1]->weight, 900.0f);
  // Locations are normalized coordinates in 2.14 fixed point, so 1 << 14 is 1.0, the upper end of
  // the axis.
  EXPECT_EQ(faces[1]->location, std::vector<int>{1 << 14});
  EXPECT_EQ(faces[2]->style, "Semi");
  struct Row {
    double right, advance;
  } rows[] = {{600, 700}, {700, 800}, {650, 750}};
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint32_t g = glyph_for_char(*faces[i], 'A');
    ASSERT_EQ(g, 1u);
    auto outline = glyph_outline(*db, *faces[i], g);
    ASSERT_EQ(outline->size(), 6u);  // move, four lines (the last back to the start), close
    EXPECT_EQ(outline->front(), CurveElement::move_to({100, 0}));
    EXPECT_EQ(right_edge(*outline), rows[i].right) << faces[i]->style;
    EXPECT_EQ(glyph_advance_or_half_em(*faces[i], g), rows[i].advance) << faces[i]->style;
  }
  EXPECT_EQ(resolve_face(*db, "vary test", "Semi"), faces[2]);
}

}  // namespace
}  // namespace tindrel_text::fontdb

namespace tindrel_text::fontdb {
namespace {

// Corrupted copies of a small font (fixed seed) go through every reader without failing; run
// under the address sanitizer this shows the reads stay inside the bytes.
TEST(AddFontData, CorruptedCopiesStayInBounds) {
  auto db = empty_system_db();
  std::uint32_t state = 12345;
  // Unsigned arithmetic wraps, so the sequence is the same on every run and a failing round can be
  // repeated.
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (const auto& good : {fixtures::variable_font(), fixtures::renamed_font("Corrupt", "Regular")}) {
    for (int round = 0; round < 300; ++round) {
      auto bad = good;
      // The right side of an assignment is evaluated first, so the new byte is drawn before its
      // position. The top eight bits are used because the low bits of such a generator repeat
      // quickly. Positions may coincide, so at most four bytes change.
      for (int k = 0; k < 4; ++k) bad[next() % bad.size()] = static_cast<std::uint8_t>(next() >> 24);
      // Every third round also cuts the copy to between 0 and size - 1 bytes, so an empty input
      // can occur.
      if (round % 3 == 0) bad.resize(next() % bad.size());
      auto records = read_face_records(sfnt::Bytes(bad));
      // The intact variable font yields three faces and the other font one; damage may lose faces
      // but must not push the count past three.
      EXPECT_LE(records.size(), 3u);
      add_font_data(*db, bad, std::nullopt);
    }
  }
  // Copies the list, so the glyph calls below run after the read has finished.
  auto faces = db->faces.read([](const auto& f) { return f; });
  for (const auto& f : faces) {
    for (std::uint32_t g = 0; g < 3; ++g) {
      glyph_outline(*db, *f, g);
      glyph_advance_or_half_em(*f, g);
    }
    glyph_for_char(*f, 'A');
    embedding_permission(*f);
  }
  SUCCEED();
}

}  // namespace
}  // namespace tindrel_text::fontdb
