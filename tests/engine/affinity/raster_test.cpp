// Bitmaps of tiles read from containers written here, pixel masks, cached renderings and embedded
// image files, with the notes and errors of what cannot be read.
#include <gtest/gtest.h>

#include <array>

#include "common/image.hpp"
#include "engine/affinity/raster.hpp"
#include "tests/engine/affinity/writer.hpp"

namespace af = tindrel_affinity;
namespace ar = tindrel_affinity::raster;
using af::fourcc;
using namespace af_test;

namespace {

V integer(std::int64_t v) { return V{V::Int{v}}; }
V uint(std::uint64_t v) { return V{V::UInt{v}}; }
V str(std::string s) { return V{V::Str{std::move(s)}}; }
V format(std::uint16_t v) { return V{V::Enum{v, 0}}; }
V states(std::vector<std::uint64_t> s) {
  std::vector<V> out;
  for (auto v : s) out.push_back(uint(v));
  return arr(out);
}

// An object graph over a container holding the named entries.
struct Files {
  Bytes file;  // the container reads from it
  af::ObjectGraph g;
  af::Container c;
  af::ConvertContext ctx{g, c};
  explicit Files(std::vector<std::pair<std::string, Bytes>> entries = {}) {
    std::vector<Record> records;
    std::uint32_t id = 1;
    for (auto& [name, bytes] : entries) records.push_back(stored(id++, name, bytes));
    file = build({Table{"#FT3", 1, records, 0}});
    c = af::Container::read(file, af::kEntryLimit, af::kTotalLimit).value();
    g.objects.emplace_back();
  }
  std::size_t add(const char (&klass)[5], std::vector<af::StreamField> fields = {}) {
    af::StreamObject o;
    o.klass = af::fourcc(klass);
    o.fields = std::move(fields);
    g.objects.push_back(std::move(o));
    return g.objects.size() - 1;
  }
  std::vector<std::string> warnings() const { return af::finish_warnings(ctx.warnings); }
  std::size_t tile(std::string name) { return add("Tile", {F("Data", str(std::move(name)))}); }
};

Bytes tile_of(std::uint8_t first, std::uint8_t second = 0) {
  Bytes t(65536, 0);
  t[0] = first;
  t[1] = second;
  return t;
}

// An embedded image entry: a stream whose root holds the file.
Bytes embedded_entry(const Bytes& file) {
  Enc e;
  e.field(45, "Data").u32(file.size()).raw(file);
  return stream(e);
}

Bytes png(std::uint32_t w, std::uint32_t h) {
  tl::image::Pixels px{w, h, tl::image::Layout::Rgba8, Bytes(std::size_t(w) * h * 4, 200)};
  return tl::image::encode_png(px).value();
}

}  // namespace

TEST(AffinityRaster, Tiles) {
  Files f({{"t1", tile_of(200)}, {"t2", tile_of(7)}});
  // Red from a data tile, alpha full; the tile before the crop still uses up its entry.
  auto bm = f.add("DyBm", {F("BmpW", integer(300)), F("BmpH", integer(2)), F("Frmt", format(0)),
                           F("Sta1", states({4, 4})), F("Idx1", arr({ref(f.tile("t2")), ref(f.tile("t1"))})),
                           F("Sta4", states({2, 2})), F("BitR", V{V::IntVec{{256, 0, 258, 2}}})});
  auto layer = f.add("Rstr", {F("Bitm", ref(bm))});
  auto p = ar::convert_pixel_layer(f.ctx, layer, {1, 0, 0, 1, 10, 0}).value();
  ASSERT_EQ(p.kind, af::PixelImage::Kind::Pixels);
  EXPECT_EQ(p.width, 2u);
  EXPECT_EQ(p.height, 2u);
  EXPECT_EQ((Bytes(p.data.begin(), p.data.begin() + 8)), (Bytes{200, 0, 0, 255, 0, 0, 0, 255}));
  EXPECT_EQ(p.transform.e, 266);  // moved to the crop origin
  EXPECT_TRUE(f.warnings().empty());

  // Crops clamp to the bitmap; a first element of −2,147,483,647 means the whole bitmap.
  auto crop = [&](std::vector<std::int64_t> r) {
    auto b = f.add("DyBm", {F("BmpW", integer(100)), F("BmpH", integer(50)), F("Frmt", format(6)),
                            F("BitR", V{V::IntVec{r}})});
    auto im = ar::convert_pixel_layer(f.ctx, f.add("Rstr", {F("Bitm", ref(b))}), {}).value();
    return std::pair{im.width, im.height};
  };
  EXPECT_EQ(crop({-10, -10, 5000, 5000}), (std::pair{100u, 50u}));
  EXPECT_EQ(crop({-2'147'483'647, 10, 20, 20}), (std::pair{100u, 50u}));
  EXPECT_EQ(crop({10, 10, 20, 30}), (std::pair{10u, 20u}));
}

TEST(AffinityRaster, Formats) {
  Files f({{"deep", tile_of(0x34, 0x12)}});
  auto one = [&](std::uint16_t fmt, std::vector<af::StreamField> extra) {
    extra.push_back(F("BmpW", integer(1)));
    extra.push_back(F("BmpH", integer(1)));
    extra.push_back(F("Frmt", format(fmt)));
    return ar::decode_bitmap(f.ctx, f.add("DyBm", std::move(extra)), 0, 0, 1, 1, {}).value();
  };
  // 16-bit samples are little-endian.
  auto deep = one(1, {F("Sta1", states({4})), F("Idx1", arr({ref(f.tile("deep"))})), F("Sta4", states({2}))});
  EXPECT_EQ(deep.data, (Bytes{18, 0, 0, 255}));  // 0x1234 / 65535
  EXPECT_EQ(one(4, {F("Sta4", states({2})), F("Sta5", states({2}))}).data, (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(one(4, {F("Sta5", states({2}))}).data, (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(one(6, {F("Sta1", states({2}))}).data, (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(one(2, {}).kind, af::PixelImage::Kind::Nothing);
  EXPECT_EQ(one(3, {F("Sta1", states({3}))}).kind, af::PixelImage::Kind::Nothing);
  EXPECT_EQ(f.warnings(), (std::vector<std::string>{
                              "CMYK pixel layers (converted to RGB without the document's colour profile) (2\u00d7)",
                              "pixel layers in grey, Lab or 32-bit formats (2\u00d7)"}));
  // Past 64 megapixels nothing is allocated.
  EXPECT_EQ(ar::decode_bitmap(f.ctx, f.add("DyBm", {F("Frmt", format(0))}), 0, 0, 8193, 8192, {})->kind,
            af::PixelImage::Kind::Nothing);
  EXPECT_EQ(f.ctx.warnings.count("pixel layers larger than 64 megapixels"), 1u);
}

TEST(AffinityRaster, TileErrors) {
  Bytes headed(65558, 0);
  headed[0] = 0x00, headed[1] = 0xFF, headed[2] = 0x4B, headed[3] = 0x53, headed[21] = 99;
  Bytes unheaded(65558, 0);
  Files f({{"short", Bytes(65557, 0)}, {"unheaded", unheaded}, {"headed", headed}});
  auto decode = [&](std::vector<af::StreamField> fields) {
    fields.push_back(F("BmpW", integer(1)));
    fields.push_back(F("BmpH", integer(1)));
    fields.push_back(F("Frmt", format(6)));
    auto r = ar::decode_bitmap(f.ctx, f.add("DyBm", std::move(fields)), 0, 0, 1, 1, {});
    return r ? std::string("ok ") + std::to_string(r->data[0]) : r.error().fmt();
  };
  EXPECT_EQ(decode({F("Sta1", states({4})), F("Idx1", arr({ref(f.tile("headed"))}))}), "ok 99");
  EXPECT_EQ(decode({F("Sta1", states({4})), F("Idx1", arr({ref(f.tile("short"))}))}),
            "damaged Affinity file: pixel tile size");
  EXPECT_EQ(decode({F("Sta1", states({4})), F("Idx1", arr({ref(f.tile("unheaded"))}))}),
            "damaged Affinity file: pixel tile size");
  EXPECT_EQ(decode({F("Sta1", states({4}))}), "damaged Affinity file: missing pixel tile");
  EXPECT_EQ(decode({F("Sta1", states({4})), F("Idx1", arr({ref(f.add("Tile"))}))}),
            "damaged Affinity file: pixel tile without data");
  EXPECT_EQ(decode({F("Sta1", states({6}))}), "damaged Affinity file: unknown pixel tile state");
  // A broken tile is told before a state that is not there; the notes met before that state stay.
  EXPECT_EQ(decode({F("TWi1", integer(2)), F("Sta1", states({4, 6})), F("Idx1", arr({ref(f.tile("short"))}))}),
            "damaged Affinity file: pixel tile size");
  EXPECT_EQ(decode({F("TWi1", integer(2)), F("Sta1", states({3, 6}))}), "damaged Affinity file: unknown pixel tile state");
  // The first broken tile in channel and tile order is the one told: a state that is not there
  // before a missing or empty tile object after it, in the same channel or a later one.
  EXPECT_EQ(decode({F("TWi1", integer(2)), F("Sta1", states({6, 4}))}), "damaged Affinity file: unknown pixel tile state");
  auto wide = f.add("DyBm", {F("BmpW", integer(300)), F("BmpH", integer(1)), F("Frmt", format(6)), F("Sta1", states({4, 4})),
                             F("Idx1", arr({ref(f.tile("short")), ref(f.add("Tile"))}))});
  auto r = ar::decode_bitmap(f.ctx, wide, 0, 0, 300, 1, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "damaged Affinity file: pixel tile size");
  EXPECT_EQ(f.warnings(), std::vector<std::string>{"32-bit pixel layers"});
  // A broken tile is told before a later tile that would pass the running total.
  const std::uint64_t total = f.c.total_limit;
  f.c.total_limit = f.c.unpacked_total + 65557 + 10;
  auto over = f.add("DyBm", {F("BmpW", integer(300)), F("BmpH", integer(1)), F("Frmt", format(6)), F("Sta1", states({4, 4})),
                             F("Idx1", arr({ref(f.tile("short")), ref(f.tile("headed"))}))});
  auto o = ar::decode_bitmap(f.ctx, over, 0, 0, 300, 1, {});
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().fmt(), "damaged Affinity file: pixel tile size");
  f.c.total_limit = total;
}

// Every channel's tiles go to their places in the pixels, a tile drawn at several places, cropped
// across the tiles' edges.
TEST(AffinityRaster, TilesOfEveryChannelInPlace) {
  auto pattern = [](unsigned seed) {
    Bytes t(65536);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::uint8_t(i * seed + i / 256 * 3 + seed);
    return t;
  };
  Files f({{"a", pattern(1)}, {"b", pattern(5)}, {"c", pattern(11)}});
  // 300 x 260: two tiles across and two down. Red: a b / a b; green: solid; blue: empty; alpha: c
  // everywhere.
  auto bm = f.add("DyBm", {F("BmpW", integer(300)), F("BmpH", integer(260)), F("Frmt", format(0)),
                           F("Sta1", states({4, 4, 4, 4})),
                           F("Idx1", arr({ref(f.tile("a")), ref(f.tile("b")), ref(f.tile("a")), ref(f.tile("b"))})),
                           F("Sta2", states({2, 2, 2, 2})), F("Sta3", states({0, 0, 0, 0})),
                           F("Sta4", states({4, 4, 4, 4})),
                           F("Idx4", arr({ref(f.tile("c")), ref(f.tile("c")), ref(f.tile("c")), ref(f.tile("c"))}))});
  const Bytes a = pattern(1), b = pattern(5), c = pattern(11);
  for (const auto& [x0, y0, x1, y1] : {std::array<std::uint32_t, 4>{0, 0, 300, 260}, {100, 200, 290, 258}, {256, 256, 257, 257}}) {
    SCOPED_TRACE(testing::Message() << x0 << "," << y0 << " to " << x1 << "," << y1);
    auto p = ar::decode_bitmap(f.ctx, bm, x0, y0, x1, y1, {}).value();
    ASSERT_EQ(p.data.size(), std::size_t(x1 - x0) * (y1 - y0) * 4);
    Bytes expected;
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) {
        const std::size_t in = (y % 256) * 256 + x % 256;
        expected.insert(expected.end(), {(x < 256 ? a : b)[in], 255, 0, c[in]});
      }
    EXPECT_TRUE(p.data == expected);
  }
  EXPECT_TRUE(f.warnings().empty());
}

TEST(AffinityRaster, LayersMasksAndCaches) {
  const Bytes file = png(4, 2);
  Files f({{"img", embedded_entry(file)}});
  // A placed image whose bitmap was never edited: the file as stored.
  auto placed = f.add("DyBm", {F("BmpW", integer(4)), F("BmpH", integer(2)), F("Bckg", str("img"))});
  auto p = ar::convert_pixel_layer(f.ctx, f.add("Rstr", {F("Bitm", ref(placed))}), {}).value();
  EXPECT_EQ(p.kind, af::PixelImage::Kind::ImageFile);
  EXPECT_EQ(p.data, file);
  // Tiles drawn from that file.
  auto drawn = f.add("DyBm", {F("BmpW", integer(4)), F("BmpH", integer(2)), F("Frmt", format(0)),
                              F("Bckg", str("img")), F("LInf", integer(0)), F("TInf", integer(0)),
                              F("Sta1", states({5})), F("Sta4", states({5}))});
  auto d = ar::decode_bitmap(f.ctx, drawn, 0, 0, 4, 2, {}).value();
  EXPECT_EQ((Bytes(d.data.begin(), d.data.begin() + 4)), (Bytes{200, 0, 0, 200}));
  EXPECT_TRUE(f.warnings().empty());

  EXPECT_EQ(ar::convert_pixel_layer(f.ctx, f.add("Rstr"), {})->kind, af::PixelImage::Kind::Nothing);
  EXPECT_EQ(ar::convert_pixel_layer(f.ctx, f.add("Rstr", {F("Bitm", ref(f.add("Bitm")))}), {})->kind,
            af::PixelImage::Kind::Nothing);
  // Masks take one channel only.
  auto rgba_mask = f.add("MRst", {F("Bitm", ref(drawn))});
  EXPECT_EQ(ar::convert_pixel_mask(f.ctx, rgba_mask, {})->kind, af::PixelImage::Kind::Nothing);
  EXPECT_EQ(ar::convert_pixel_mask(f.ctx, f.add("MRst"), {})->kind, af::PixelImage::Kind::Nothing);
  EXPECT_EQ(f.warnings(), (std::vector<std::string>{"pixel layers stored in an unknown way",
                                                    "pixel layers without pixels",
                                                    "pixel masks in an unknown format (imported without them)"}));
  // A cached rendering, scaled to its bounds and centred on the object's origin.
  auto cache = f.add("DyBm", {F("BmpW", integer(10)), F("BmpH", integer(10)), F("Frmt", format(6))});
  auto holder = f.add("Bitm", {F("Cach", ref(cache)), F("ChBB", fv({0, 0, 20, 40}))});
  auto c = ar::convert_cached_bitmap(f.ctx, f.add("EmbN", {F("Bitm", ref(holder))}), {1, 0, 0, 1, 100, 0}).value();
  EXPECT_EQ(c.transform, (af::Affine{2, 0, 0, 4, 90, -20}));
}

TEST(AffinityRaster, EmbeddedFiles) {
  const Bytes file = png(100, 100);
  auto err = [](std::uint32_t w, std::uint32_t h, const Bytes& b) {
    auto r = ar::decode_embedded_image(w, h, b);
    return r ? std::string("ok") : r.error().fmt();
  };
  EXPECT_EQ(err(100, 100, file), "ok");
  EXPECT_EQ(err(100, 99, file), "damaged Affinity file: embedded source and bitmap dimensions differ");
  EXPECT_EQ(err(0, 100, file), "damaged Affinity file: embedded source and bitmap dimensions differ");
  EXPECT_EQ(err(8193, 8192, file), "Affinity file exceeds a safety limit: embedded image pixels");
  // A header far larger than a picture decoded here is still read: its size differs from the bitmap's.
  Bytes huge = file;
  for (std::size_t at : {16u, 20u}) huge[at] = 0, huge[at + 1] = 0, huge[at + 2] = 0x75, huge[at + 3] = 0x30;
  const auto ihdr = std::uint32_t(::crc32(0, huge.data() + 12, 17));
  for (int k = 0; k < 4; ++k) huge[29 + k] = std::uint8_t(ihdr >> (24 - 8 * k));
  EXPECT_EQ(err(100, 100, huge), "damaged Affinity file: embedded source and bitmap dimensions differ");
  EXPECT_EQ(err(100, 100, Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}),
            "unsupported Affinity file: embedded source pixel format");
  Enc wrong;
  wrong.field(43, "Data").text("not bytes");
  Files f({{"wrong", stream(wrong)}, {"empty", embedded_entry({})}});
  EXPECT_EQ(ar::read_embedded_file(f.c, "wrong").error().fmt(), "damaged Affinity file: embedded image without data");
  EXPECT_EQ(ar::read_embedded_file(f.c, "empty").error().fmt(), "damaged Affinity file: embedded image without data");
}

TEST(AffinityRaster, MasksOfLayers) {
  Files f;
  auto mask = [&](std::vector<af::StreamField> extra = {}) {
    auto bm = f.add("DyBm", {F("BmpW", integer(1)), F("BmpH", integer(1)), F("Frmt", format(6)), F("Sta1", states({2}))});
    extra.push_back(F("Bitm", ref(bm)));
    return ref(f.add("MRst", std::move(extra)));
  };
  auto hidden = mask({F("Visi", V{V::Bool{false}})});
  auto group = f.add("Grup", {F("Chld", arr({hidden, mask(), mask()}))});
  auto attached = f.add("Grup", {F("Chld", arr({mask()})), F("AdCh", arr({mask({F("Xfrm", fv({2, 0, 0, 0, 2, 0}))})}))});
  auto spread = f.add("Sprd", {F("Chld", arr({ref(group), ref(attached)}))});
  auto list = af::convert_layers(f.ctx, spread, {}, 0).value();
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].mask.kind, af::PixelImage::Kind::Pixels);
  EXPECT_TRUE(list.items[0].children.empty());
  EXPECT_EQ(list.items[0].mask.data, (Bytes{255, 255, 255, 255}));
  // The attached mask wins over the children's, without a note.
  EXPECT_EQ(list.items[1].mask.transform.a, 2);
  EXPECT_EQ(f.warnings(), std::vector<std::string>{"several pixel masks on one layer (only the first is used)"});
}
