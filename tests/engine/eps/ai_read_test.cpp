/*
 * Feeds small hand-written Illustrator bodies to the reader and checks the document, state,
 * warnings and errors that result. BodyScanner splits the text into tokens, parse_body runs them
 * as operators on a Reader, and read_document adds what needs the whole body, such as artboards,
 * swatches and the refusal of art it can't read. Checks on the finished result go through read(),
 * and checks on the reader's state go through Parsed, which accepts a layer left open so that the
 * state can be seen in mid-parse. Operands come before their operator, and art has to be inside a
 * layer.
 */
#include "engine/eps/import/ai/read.hpp"
#include "engine/eps/import/ai/read_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/color/gradient.hpp"
#include "engine/color/ops.hpp"

namespace {
using namespace tindrel_eps::import::ai;
using namespace tindrel_eps::import::ai::read;
namespace nk = tindrel_doc::node::kind;
using Kind = BodyToken::Kind;

// A view, not a copy: the string must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::expected<IllustratorBody, std::string> read(std::string_view body) { return read_document(bytes_of(body)); }

// A body inside one visible layer.
std::string in_layer(std::string_view art) {
  // The first number of `Lb` makes the layer visible. Without it unknown operators would count as
  // hidden art and would not cause a refusal.
  return "%AI5_BeginLayer\n1 1 1 1 0 0 0 0 0 0 Lb\n" + std::string(art) + "\nLB\n";
}

// The reader after parsing `body`; the body text must outlive it.
struct Parsed {
  std::string body;
  // The reader refers to the body's text, so `body` must be declared first: members are
  // initialised in this order, and `status` comes last because it runs the parse.
  Reader reader;
  Status status;
  // Parsed to the end; a body left inside its layer counts too.
  bool ok = false;
  explicit Parsed(std::string b) : body(std::move(b)), reader(body), status(parse_body(reader)) {
    ok = status || status.error() == "it ends inside a layer";
  }
  // The innermost container still open, so with an unclosed layer these are that layer's children.
  const Children& top() const { return reader.containers.back().children; }
};

const nk::Path& path_of(const NodeRef& n) { return std::get<nk::Path>(n->kind); }

TEST(AiBodyScanner, Tokens) {
  struct Case {
    std::string_view text;
    Kind kind;
    std::string_view payload;
  };
  // An escaped parenthesis doesn't count for nesting, so `(a\(b)c)` ends at the first `)`, while
  // unescaped pairs nest. `\101` is octal for 65, an A. Hexadecimal ignores spaces, but a
  // character that isn't a digit empties the string. What can't be a finite number, such as 1e999,
  // comes out as a word.
  const Case cases[] = {
      {"(a\\(b)c)", Kind::String, "a(b"},
      {"(a(b)c)", Kind::String, "a(b)c"},
      {"(\\101)", Kind::String, "A"},
      {"(abc", Kind::String, "abc"},
      // A backslash before LF, CR LF or CR continues the line.
      {"(a\\\nb\\\r\nc\\\rd)", Kind::String, "abcd"},
      {"<4 1>", Kind::HexString, "A"},
      {"<41x>", Kind::HexString, ""},
      {"<", Kind::HexString, ""},
      {"/ x", Kind::Name, ""},
      {"/abc(", Kind::Name, "abc"},
      {"+", Kind::Word, "+"},
      {"1e999", Kind::Word, "1e999"},
      // Too small for a double: a number all the same (zero), not an operator.
      {"1e-400", Kind::Number, ""},
      {"1.2.3", Kind::Word, "1.2.3"},
      {"5-", Kind::Word, "5-"},
      {"]", Kind::Word, "]"},
      {"%%Trailer\n1", Kind::Comment, "%Trailer"},
      {"12 % note", Kind::Number, ""},
  };
  for (const auto& c : cases) {
    BodyScanner s(c.text);
    const auto t = s.next();
    EXPECT_EQ(t.kind, c.kind) << c.text;
    // Only the field that belongs to the kind is compared; for a number the table gives no
    // payload, and its value is checked separately below.
    if (t.kind == Kind::String || t.kind == Kind::HexString) {
      EXPECT_EQ(t.bytes, c.payload) << c.text;
    }
    if (t.kind == Kind::Name || t.kind == Kind::Word || t.kind == Kind::Comment) {
      EXPECT_EQ(t.text, c.payload) << c.text;
    }
  }
  // A comment after other tokens on its line is skipped, whereas one that opens a line is a token.
  // At the end the scanner can be asked again and keeps answering End.
  BodyScanner n("-.5 12 % note\nx");
  EXPECT_EQ(n.next().number, -0.5);
  EXPECT_EQ(n.next().number, 12);
  EXPECT_EQ(n.next().text, "x");
  EXPECT_EQ(n.next().kind, Kind::End);
  EXPECT_EQ(n.next().kind, Kind::End);
}

TEST(AiBodyScanner, UnderscoreLinesPreviewsAndData) {
  // `%_` at the start of a line marks each token on that line, up to the line feed. In the middle
  // of a line it is an ordinary comment, so the BeginLayer there opens nothing and `z` follows.
  BodyScanner u("%_1 Xy\n2 %_%AI5_BeginLayer\nz");
  auto a = u.next();
  EXPECT_TRUE(a.underscore);
  EXPECT_TRUE(u.next().underscore);
  auto b = u.next();
  EXPECT_EQ(b.number, 2);
  EXPECT_FALSE(b.underscore);
  EXPECT_EQ(u.next().text, "z");

  // What follows the preview comment is swallowed to the end, so `m` and `f` there never reach the
  // parser.
  BodyScanner p("%AI26_BeginPlacedObjectPreview 1 2\n1 2 m\nf\n");
  EXPECT_EQ(p.next().kind, Kind::Comment);
  EXPECT_EQ(p.next().kind, Kind::End);

  // The length is given because of the NUL inside. The 14 in the header is these 11 bytes plus the
  // 3 of "XI\n". The data holds `%` and `)`, which would upset the scanner if read as tokens.
  const std::string bin("a%)b\0cdefg\n", 11);
  const std::string data = "%%BeginData: 14\nXI\n" + bin + "%%EndData\nq";
  BodyScanner d(data);
  auto t = d.next();
  ASSERT_EQ(t.kind, Kind::Data);
  EXPECT_EQ(t.text, bin);
  EXPECT_EQ(d.next().text, "%EndData");
  // A count too small still reaches the end marker within 2N + 64 bytes.
  BodyScanner small("%%BeginData: 2\nXI\nabcdefgh\n%%EndData\n");
  EXPECT_EQ(small.next().text, "abcdefgh\n");
  // Without "XI" the data lines are tokens.
  BodyScanner plain("%%BeginData: 10\n1 2\n");
  EXPECT_EQ(plain.next().kind, Kind::Comment);
  EXPECT_EQ(plain.next().number, 1);
}

TEST(AiRead, ObjectNames) {
  // `_x` + hexadecimal digits + `_` is a character, and a lone underscore is a space. A sign
  // before the digits is accepted, but a sign without digits is no escape. A suffix of exactly 20
  // digits between underscores is dropped as a unique id; with 19 digits it stays in the name.
  const std::pair<const char*, const char*> rows[] = {
      {"Layer_x0020_1", "Layer 1"},
      {"my_layer", "my layer"},
      {"_x+41_", "A"},
      {"_x41_BC", "ABC"},
      {"_x110000_", " x110000 "},     // no scalar value: no escape
      {"_x0000041_", " x0000041 "},   // seven digits: no escape
      {"a_x+_b", "a x+ b"},
      {"a_x-_b", "a x- b"},
      {"logo_12345678901234567890_", "logo"},
      {"logo_1234567890123456789_", "logo 1234567890123456789 "},
      {"", ""},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(unescape_name(in), want) << in;
}

TEST(AiRead, RefusalsAndDefaults) {
  // An unknown operator in visible art refuses the whole file and names the operator, so that a
  // drawing never comes in with parts silently missing.
  auto xz = read(in_layer("Xz"));
  ASSERT_FALSE(xz);
  EXPECT_EQ(xz.error(), "it has operators Tindrel doesn't know (Xz), which Tindrel doesn't read from it yet");
  auto empty = read("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "it has no layers");
  // A symbol without its art and a fill of a pattern the file doesn't define leave the rest to come in.
  auto two = read(in_layer("/SymbolInstance : ; (x) 0 0 1 1 0 0 0 0 0 [1 0 0 1 0 0] p 0 0 m 1 1 l f"));
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->warnings, (std::vector<std::string>{
                               "a symbol placed without its art in the file was left out",
                               "pattern \u201Cx\u201D isn't defined in the file: a plain colour stands in for it"}));
  // Several reasons are joined into one sentence. The place section has its end marker, so it adds
  // no reason of its own.
  auto three = read(in_layer("Xz Tx\n%AI5_BeginPlace\n~\n%AI5_EndPlace"));
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error(),
            "it has operators Tindrel doesn't know (Xz) and type in the legacy format, which Tindrel doesn't read from "
            "it yet");
  auto unended = read(in_layer("%AI5_BeginPlace\n~"));
  ASSERT_FALSE(unended);
  EXPECT_EQ(unended.error(), "its section ending with `%EndPlace` doesn't end");

  // With no page header at all the page is 612 x 792, and art y is turned over about 792.
  auto plain = read(in_layer(""));
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_EQ(plain->document.artboards.size(), 1u);
  const auto& ab = plain->document.artboards[0];
  EXPECT_EQ(ab.name, "Artboard 1");
  EXPECT_EQ((std::array{ab.x, ab.y, ab.width, ab.height}), (std::array{0.0, 0.0, 612.0, 792.0}));
  EXPECT_EQ(plain->page_transform, (Affine{1, 0, 0, -1, 0, 792}));
  ASSERT_EQ(plain->document.layers.size(), 1u);
  EXPECT_TRUE(plain->document.layers[0]->visible);
}

TEST(AiRead, ParseFailures) {
  // Each closing operator must fit the container opened last: `Q` can't close a `u` group. The
  // trailer comment stops the reading, so an `LB` behind it comes too late.
  const std::pair<std::string, std::string> cases[] = {
      {in_layer("U"), "`U` closes something it didn't open"},
      {in_layer("u Q"), "`Q` closes something it didn't open"},
      {"LB", "`LB` closes something it didn't open"},
      {"%AI5_BeginLayer\n", "it ends inside a layer"},
      {"%AI5_BeginLayer\n%%Trailer\nLB\n", "it ends inside a layer"},
      {"%AI5_BeginPalette\n", "its section ending with `%EndPalette` doesn't end"},
      // A palette inside the palette needs its own end.
      {"%AI5_BeginPalette\n%AI5_BeginPalette\n%AI5_EndPalette\n", "its section ending with `%EndPalette` doesn't end"},
      {"%%BeginProlog\n", "its section ending with `%%EndProlog` doesn't end"},
      {"u 0 0 m 1 1 l f U", "it has art outside its layers"},
  };
  for (const auto& [body, text] : cases) {
    auto r = read(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), text) << body;
  }
}

TEST(AiRead, Limits) {
  std::string many;
  // Each operand takes two characters, "1 ", hence twice the limit plus a little room.
  many.reserve(kMaxOperands * 2 + 8);
  for (std::size_t i = 0; i < kMaxOperands; ++i) many += "1 ";
  {
    Parsed ok(many);
    EXPECT_TRUE(ok.status);
    // Exactly kMaxOperands values are still accepted; the one added below is the first too many.
    EXPECT_EQ(ok.reader.operand_stack.size(), kMaxOperands);
  }
  auto over = read(many + "1");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "it has too many values in a row");

  std::string deep = "%AI5_BeginLayer\n";
  // A layer with 255 groups in it passes, and the 256th group is refused. The limit keeps code
  // that recurses through the tree within bounds.
  for (int i = 0; i < 255; ++i) deep += "u ";
  EXPECT_TRUE(Parsed(deep).ok);
  auto too_deep = read(deep + "u");
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "its objects are nested too deeply");
}

TEST(AiRead, PathsAndPainting) {
  // Covers closing and non-closing fill, an unpainted path and a clip in one layer. The `l h f`
  // after `n` has no current point and so makes nothing. The `m` with six operands uses the last
  // two. The second layer is left open on purpose; the first one is complete by then.
  Parsed p(in_layer("1 2 m 3 4 l 5 6 7 8 9 10 c f 10 20 30 40 50 60 m 1 1 l F 0 0 m 5 5 l n 3 4 l h f 0 0 m W n") +
           "%AI5_BeginLayer\n");
  ASSERT_TRUE(p.ok);
  const auto& layer = std::get<nk::Layer>(p.reader.document.layers.at(0)->kind);
  ASSERT_EQ(layer.children.size(), 4u);  // the clip path first, then f, F and the unpainted n
  EXPECT_TRUE(layer.clip);
  const auto& clip = path_of(layer.children[0]);
  EXPECT_TRUE(clip.clipping);
  // A clipping path has no paint of its own; its outline alone is used.
  EXPECT_TRUE(layer.children[0]->appearance->items.empty());
  const auto& f = path_of(layer.children[1]);
  EXPECT_FALSE(f.clipping);
  ASSERT_EQ(f.data.subpaths.size(), 1u);
  // `f` closes the path before filling, while `F` leaves it open, as checked below.
  EXPECT_TRUE(f.data.subpaths[0].closed);
  EXPECT_EQ(layer.children[1]->appearance->items.size(), 1u);
  const auto& big_f = path_of(layer.children[2]);
  EXPECT_TRUE(layer.children[3]->appearance->items.empty());
  EXPECT_FALSE(big_f.data.subpaths[0].closed);
  // The last two of the six operands, 50 and 60, are the point, and 60 becomes 792 - 60 = 732 on
  // the page.
  EXPECT_EQ(big_f.data.subpaths[0].anchors.at(0).point, (Point{50, 792 - 60}));
}

TEST(AiRead, GraphicsStateOperators) {
  struct Case {
    std::string ops;
    double width, miter;
    int cap;
  };
  // Bad values are either ignored or limited. A negative width, a miter limit under 1 and a cap of
  // 3 leave the defaults 1, 10 and 0. A miter limit of 1000 is cut to 500, and a cap of 1.7 loses
  // its fraction. Width 0 is valid.
  const Case cases[] = {
      {"2 w", 2, 10, 0}, {"-1 w", 1, 10, 0}, {"0 w", 0, 10, 0}, {"1000 M", 1, 500, 0},
      {"0.5 M", 1, 10, 0}, {"3 J", 1, 10, 0}, {"2 J", 1, 10, 2}, {"1.7 J", 1, 10, 1},
  };
  for (const auto& c : cases) {
    Parsed p("%AI5_BeginLayer\n" + c.ops);
    ASSERT_TRUE(p.ok) << c.ops;
    EXPECT_EQ(p.reader.gs.stroke_width, c.width) << c.ops;
    EXPECT_EQ(p.reader.gs.miter_limit, c.miter) << c.ops;
    EXPECT_EQ(p.reader.gs.line_cap, c.cap) << c.ops;
  }
  struct DashCase {
    std::string ops;
    std::optional<std::vector<double>> pattern;
    double offset;
  };
  std::string sixty_five = "[";
  for (int i = 0; i < 65; ++i) sixty_five += "1 ";
  // A pattern with a negative or too many entries is dropped as a whole, and an empty one means no
  // dashes. Zeros are kept as written, so code that steps along a dash pattern must be ready for a
  // total length of 0.
  const DashCase dashes[] = {
      {"[3 2] 1 d", std::vector<double>{3, 2}, 1},
      {"[3 -2] 1 d", std::nullopt, 0},
      {"[] 0 d", std::nullopt, 0},
      {sixty_five + "] 0 d", std::nullopt, 0},
      {"[0 0] 0 d", std::vector<double>{0, 0}, 0},
  };
  for (const auto& c : dashes) {
    Parsed p("%AI5_BeginLayer\n" + c.ops);
    ASSERT_EQ(p.reader.gs.dash.has_value(), c.pattern.has_value()) << c.ops;
    if (c.pattern) {
      EXPECT_EQ(p.reader.gs.dash->pattern, *c.pattern);
      EXPECT_EQ(p.reader.gs.dash->offset, c.offset);
    }
  }
}

TEST(AiRead, Colours) {
  using tindrel_color::Color;
  struct Case {
    std::string ops;
    bool fill;
    std::optional<Color> colour;
    std::optional<std::string> swatch;
    float tint;
  };
  // The tint operand counts what is taken away: 0.2 leaves a tint of 0.8, and the ink 0.5 becomes
  // 0.4. For `Xx` the last number picks the model: 0 CMYK, 1 RGB, 2 Lab. `g` is 1 for white, so
  // 0.25 is stored as gray(0.75). An empty colour means the operator was ignored: too few
  // operands, or a name where a string is needed.
  const Case cases[] = {
      {"0.25 g", true, Color::gray(0.75f), std::nullopt, 1},
      {"0 0 0 1 K", false, Color::cmyk(0, 0, 0, 1), std::nullopt, 1},
      {"1 0 0 Xa", true, Color::rgb(1, 0, 0), std::nullopt, 1},
      {"2 k", true, std::nullopt, std::nullopt, 1},
      {"0 0 0 0.5 (Gold) 0.2 0 Xx", true, Color::cmyk(0, 0, 0, 0.5f * 0.8f), "Gold", 0.8f},
      {"1 0 0 (Red) 0 1 XX", false, Color::rgb(1, 0, 0), "Red", 1},
      {"50 20 -30 (L) 0 2 Xx", true, Color::lab(50, 20, -30), "L", 1},
      {"0 0 0 1 (K) 0 1 x", true, Color::cmyk(0, 0, 0, 1), "K", 1},
      {"1 0 0 /Red 0 1 Xx", true, std::nullopt, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    Parsed p("%AI5_BeginLayer\n" + c.ops);
    const auto& paint = c.fill ? p.reader.gs.fill : p.reader.gs.stroke;
    const auto& solid = std::get<tindrel_color::SolidPaint>(paint);
    // An ignored operator leaves the starting paint, black in RGB.
    EXPECT_EQ(solid.color, c.colour.value_or(Color::rgb(0, 0, 0))) << c.ops;
    EXPECT_EQ(solid.swatch, c.swatch) << c.ops;
    EXPECT_FLOAT_EQ(solid.tint, c.tint) << c.ops;
  }
  Parsed gold("%AI5_BeginLayer\n0 0 0 0.5 (Gold) 0.2 0 Xx");
  ASSERT_EQ(gold.reader.named_colours.size(), 1u);
  EXPECT_TRUE(gold.reader.named_colours[0].spot);
  // The named colour is kept at full strength, 0.5, although the paint that brought it in uses 0.4
  // of the ink; otherwise a second use would be tinted twice.
  EXPECT_EQ(gold.reader.named_colours[0].color, Color::cmyk(0, 0, 0, 0.5f));
  // Inside a gradient definition colour operators do nothing.
  Parsed inside("%AI5_BeginLayer\n(G) 0 Bd 0.25 g");
  EXPECT_EQ(std::get<tindrel_color::SolidPaint>(inside.reader.gs.fill).color, Color::rgb(0, 0, 0));
}

// A colour written in CMYK and RGB ("c m y k r g b Xa") is its RGB in a native file; in an EPS file's
// data it is the CMYK its PostScript prints, and the warning says the RGB was set aside.
TEST(AiRead, ColoursInBothModelsAreTheirCmykInAnEpsFile) {
  using tindrel_color::Color;
  const std::string body = in_layer("0.1 0.2 0.3 0 0.9 0.8 0.7 Xa\n0 0 m 10 0 l 10 10 l f");
  for (const bool eps : {false, true}) {
    SCOPED_TRACE(eps);
    auto doc = read_document(bytes_of(body), eps);
    ASSERT_TRUE(doc) << doc.error();
    const auto& layer = std::get<nk::Layer>(doc->document.layers.at(0)->kind);
    ASSERT_EQ(layer.children.size(), 1u);
    // One body is read both ways, so the eps flag alone decides between the colours.
    const auto& paint = std::get<tindrel_doc::FillLayer>(layer.children[0]->appearance->items.at(0)).paint;
    EXPECT_EQ(std::get<tindrel_color::SolidPaint>(paint).color,
              eps ? Color::cmyk(0.1f, 0.2f, 0.3f, 0) : Color::rgb(0.9f, 0.8f, 0.7f));
    const std::string note = "colours given in both CMYK and RGB came in as the CMYK the file's PostScript prints (1): "
                             "their RGB values were set aside";
    EXPECT_EQ(std::count(doc->warnings.begin(), doc->warnings.end(), note), eps ? 1 : 0);
  }
}

TEST(AiRead, GradientStops) {
  using tindrel_color::Color;
  // The definition isn't closed with `BD`, so the stop is looked up in gradient_definition before
  // any sorting or added stops. An empty answer means `Bs` refused the operands.
  auto stop_of = [](std::string ops) -> std::optional<tindrel_color::GradientStop> {
    Parsed p("%AI5_BeginLayer\n(G) 0 Bd " + ops + " Bs");
    const auto& stops = p.reader.gradient_definition->stops;
    if (stops.empty()) return std::nullopt;
    return stops[0];
  };
  // Read from the right: position 100, midpoint 50, style 0, and the grey. Percentages are stored
  // as fractions, so the offset is 1 and the midpoint 0.5.
  auto grey = stop_of("0.5 0 50 100");
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->color, Color::gray(0.5f));
  EXPECT_EQ(grey->offset, 1.0f);
  EXPECT_EQ(grey->midpoint, 0.5f);
  // A midpoint of 5 per cent is raised to 0.13, the lowest allowed.
  EXPECT_EQ(stop_of("0 0 0 1 1 5 0")->midpoint, 0.13f);
  // Here an opacity, 0.4, and a 6 stand between the colour and the last two numbers. The colour
  // before them is read just as without them.
  auto red = stop_of("1 0 0 2 0.4 6 50 25");
  ASSERT_TRUE(red);
  EXPECT_FLOAT_EQ(red->opacity, 0.4f);
  EXPECT_FLOAT_EQ(red->offset, 0.25f);
  // A string alone is no colour, so no stop is made.
  EXPECT_FALSE(stop_of("(x) 50 25"));
  auto custom = stop_of("0 1 1 0 (Red) 0 3 50 0");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->swatch, "Red");
  EXPECT_EQ(custom->color, Color::cmyk(0, 1, 1, 0));
  // 0.75 is taken away, so a quarter of the inks is left.
  auto tinted = stop_of("0 1 1 0 (Red) 0.75 3 50 0");
  EXPECT_EQ(tinted->color, Color::cmyk(0, 0.25f, 0.25f, 0));
  // The same operands twice: style 4 takes the three RGB numbers, style 3 the four CMYK ones.
  EXPECT_EQ(stop_of("0.2 0.4 0.6 0.1 1 0 0 (Mix) 0 4 50 0")->color, Color::rgb(1, 0, 0));
  EXPECT_EQ(stop_of("0.2 0.4 0.6 0.1 1 0 0 (Mix) 0 3 50 0")->color, Color::cmyk(0.2f, 0.4f, 0.6f, 0.1f));
  // Style 5, as Illustrator CC writes a global colour: tint, colour type (1: RGB), style. The CMYK
  // numbers are the colour already at its tint (here 25 per cent of the RGB colour 0.2 0.4 0.8),
  // so the stop is the RGB colour at its tint, not that CMYK tinted once more.
  auto global = stop_of("0.2 0.15 0 0 0.2 0.4 0.8 (Blue) 0.75 1 5 1 6 50 100");
  ASSERT_TRUE(global);
  EXPECT_EQ(global->swatch, "Blue");
  EXPECT_EQ(global->color, tindrel_color::apply_tint(Color::rgb(0.2f, 0.4f, 0.8f), 0.25f));
  // With colour type 0 and nothing taken away, the CMYK numbers are the colour as they stand.
  EXPECT_EQ(stop_of("0.2 0.15 0 0 0.2 0.4 0.8 (Blue) 0 0 5 50 100")->color, Color::cmyk(0.2f, 0.15f, 0, 0));

  // Stops are written in either order and sorted by position when the definition ends. G2 has no
  // stops and isn't recorded, so asking for it later is like asking for an unknown gradient.
  Parsed sorted("%AI5_BeginLayer\n(G1) 1 Bd 0 0 50 80 Bs 1 0 50 20 Bs BD (G2) 0 Bd BD");
  ASSERT_EQ(sorted.reader.gradients.size(), 1u);
  const auto& g = sorted.reader.gradients.at("G1");
  EXPECT_TRUE(g.radial);
  EXPECT_FLOAT_EQ(g.stops[0].offset, 0.2f);
  EXPECT_FLOAT_EQ(g.stops[1].offset, 0.8f);
}

// Illustrator blends between stops along a power curve that is half way at the midpoint (its PDF
// page writes the span 0..100 at midpoint 28.7126 as a type-2 function of exponent 2.048 over
// 1 - s): a span whose midpoint isn't one half gets stops in between that follow that curve
// within a level of colour.
TEST(AiRead, GradientMidpointsFollowIllustratorsCurve) {
  using tindrel_color::Color;
  // `least` and `most` bound the number of stops, so the test fails both when no stops are added
  // and when far too many are.
  struct Case {
    const char* stops;
    float midpoint;
    std::size_t least, most;  // stops in all
  } cases[] = {
      {"0 0 0 2 28.7126 0 Bs 1 1 1 2 50 100 Bs", 0.287126f, 4, 40},   // 1 - (1 - s)^2.048
      {"0 0 0 2 87 0 Bs 1 1 1 2 50 100 Bs", 0.87f, 4, 40},            // s^4.977, the steepest
      {"0 0 0 2 13 20 Bs 1 0 0 2 50 60 Bs", 0.13f, 4, 40},            // between 20 and 60
      {"0 0 0 2 50 0 Bs 1 1 1 2 50 100 Bs", 0.5f, 2, 2},              // straight: as written
      {"0.2 0.4 0.6 2 30 0 Bs 0.2 0.4 0.6 2 50 100 Bs", 0.3f, 2, 2},  // one colour: nothing to follow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stops);
    Parsed p(std::string("%AI5_BeginLayer\n(G) 0 Bd ") + c.stops + " BD");
    ASSERT_EQ(p.reader.gradients.count("G"), 1u);
    const auto& stops = p.reader.gradients.at("G").stops;
    EXPECT_GE(stops.size(), c.least);
    EXPECT_LE(stops.size(), c.most);
    const float from = stops.front().offset, to = stops.back().offset;
    // The exponent that puts the curve at one half at the midpoint: for 0.87, log 0.5 / log 0.87
    // is about 4.977. Below one half the curve is mirrored, so 1 - m is used, and 0.287126 gives
    // about 2.048.
    const double m = c.midpoint, n = std::log(0.5) / std::log(m > 0.5 ? m : 1 - m);
    const auto p0 = tindrel_color::color_to_rgb(stops.front().color),
               p1 = tindrel_color::color_to_rgb(stops.back().color);
    for (int i = 0; i <= 40; ++i) {
      const double s = i / 40.0;
      const double w = m > 0.5 ? std::pow(s, n) : 1 - std::pow(1 - s, n);
      // `s` runs over the span, not the whole gradient: in the third case 0 to 1 covers the
      // offsets 0.2 to 0.6.
      const auto [colour, opacity] = tindrel_color::gradient_color_at(stops, float(from + (to - from) * s));
      const auto got = tindrel_color::color_to_rgb(colour);
      // `w` is the share of the last colour. Each channel may be off by one level of 255.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], p0[k] + (p1[k] - p0[k]) * w, 1.0 / 255) << "at " << s;
    }
  }
  // Stops of one swatch at two tints keep it in between, with the tint that goes with the colour.
  Parsed tints("%AI5_BeginLayer\n(G) 0 Bd 0 1 1 0 (Red) 1 3 30 0 Bs 0 1 1 0 (Red) 0 3 50 100 Bs BD");
  const auto& red = tints.reader.gradients.at("G").stops;
  ASSERT_GT(red.size(), 2u);
  for (const auto& st : red) {
    EXPECT_EQ(st.swatch, "Red");
    // The swatch at full strength has magenta 1, so the magenta of a stop must equal its tint. If
    // the colour and tint were interpolated differently, they would part here.
    EXPECT_NEAR(st.color.c[1], st.tint, 1e-6);
  }
}

// CorelDRAW's export ends each stop's line with the operator ("… 1 50 100%_Bs"); Illustrator's
// own legacy stop on a line ("… %_BS") stays a comment beside the stop of the next line.
TEST(AiRead, GradientStopsAfterTheirOperands) {
  using tindrel_color::Color;
  Parsed corel("%AI5_BeginLayer\n(G) 0 2 Bd\n[\n0.62 0.51 0 0 1 50 100%_Bs\n0.82 0.51 0 0 1 50 0%_Bs\nBD");
  ASSERT_EQ(corel.reader.gradients.size(), 1u);
  const auto& g = corel.reader.gradients.at("G");
  ASSERT_EQ(g.stops.size(), 2u);
  // The stop written second stands at position 0, so it comes first after sorting.
  EXPECT_EQ(g.stops[0].color, Color::cmyk(0.82f, 0.51f, 0, 0));
  EXPECT_FLOAT_EQ(g.stops[1].offset, 1.0f);
  Parsed legacy("%AI5_BeginLayer\n(G) 0 1 Bd\n[\n0 0 50 100 %_BS\n%_0 0 50 100 Bs\nBD");
  ASSERT_EQ(legacy.reader.gradients.size(), 1u);
  // Had the `%_BS` at the end of the line been run as well, there would be two stops.
  EXPECT_EQ(legacy.reader.gradients.at("G").stops.size(), 1u);
}

TEST(AiRead, GradientInstances) {
  // The operands of `Bg` are the name, the origin (10, 20), the angle 0 and the length 100. "Nope"
  // is asked for twice and never defined.
  Parsed p(in_layer("(G) 0 Bd 0 0 50 0 Bs 1 0 50 100 Bs BD 0 Bb (G) 10 20 0 100 Bg BB 0 0 m 1 0 l 1 1 l f "
                    "1 Bb (Nope) 0 0 0 10 Bg BB 0 0 m 1 1 l f 1 Bb (Nope) 0 0 0 10 Bg BB"));
  ASSERT_TRUE(p.ok);
  const auto& kids = std::get<nk::Layer>(p.reader.document.layers.at(0)->kind).children;
  ASSERT_EQ(kids.size(), 2u);
  const auto& paint = std::get<tindrel_doc::FillLayer>(kids[0]->appearance->items.at(0)).paint;
  const auto& g = std::get<tindrel_color::GradientPaint>(paint);
  // The origin's y is 792 - 20 = 772, and 100 along angle 0 takes x from 10 to 110.
  EXPECT_EQ(g.geom->start, (Point{10, 772}));
  EXPECT_EQ(g.geom->end, (Point{110, 772}));
  EXPECT_EQ(g.gradient.stops.size(), 2u);
  // Two uses of the unknown gradient give one warning, since warnings aren't repeated.
  ASSERT_EQ(p.reader.warnings.size(), 1u);
  EXPECT_EQ(p.reader.warnings[0], "gradient \u201CNope\u201D isn't defined in the file: a plain colour stands in for it");
  // The second path keeps its plain fill.
  EXPECT_TRUE(std::holds_alternative<tindrel_color::SolidPaint>(
      std::get<tindrel_doc::FillLayer>(kids[1]->appearance->items.at(0)).paint));
}

TEST(AiRead, LayerSettings) {
  auto layer_of = [](std::string lb) {
    Parsed p("%AI5_BeginLayer\n" + lb + " Lb (Top) Ln LB");
    return p.reader.document.layers.at(0);
  };
  // By position in `Lb`: the first number is visibility, the third is 1 for an unlocked layer, and
  // the seventh is the preset colour, here 3. The longer form below spells out the colour as 79
  // 128 255 and ends with the dimming, 70.
  auto a = layer_of("1 1 1 1 0 0 3 0 0 0");
  const auto& la = std::get<nk::Layer>(a->kind);
  EXPECT_TRUE(a->visible);
  EXPECT_FALSE(a->locked);
  EXPECT_TRUE(la.preview);
  EXPECT_TRUE(la.printable);
  EXPECT_FALSE(la.dim_images);
  EXPECT_EQ(la.color, tindrel_doc::node::LayerColor::preset(3));
  EXPECT_EQ(a->name, "Top");
  auto b = layer_of("1 1 0 1 1 0 0 255 79 128 255 0 70");
  const auto& lb = std::get<nk::Layer>(b->kind);
  EXPECT_TRUE(b->locked);
  EXPECT_EQ(lb.dim_images, 70);
  EXPECT_EQ(lb.color, tindrel_doc::node::LayerColor::custom(79, 128, 255));
  // With no `Lb` a layer counts as hidden, which is why other tests write at least `1 Lb` when the
  // art has to count as visible.
  Parsed none("%AI5_BeginLayer\nLB");
  EXPECT_FALSE(none.reader.document.layers.at(0)->visible);
  // A sublayer leaves the fresh-object flag set.
  Parsed sub("%AI5_BeginLayer\n%AI5_BeginLayer\nLB");
  EXPECT_TRUE(sub.reader.fresh_object);
  // The inner layer has been closed, so it is now a child of the outer one, which is still open.
  EXPECT_EQ(sub.top().size(), 1u);
}

TEST(AiRead, GroupsCompoundsAndClips) {
  // An empty group is kept, but a compound path with a lone `m` inside leaves nothing. The last
  // group has two clipping paths, one before and one after the art.
  Parsed p("%AI5_BeginLayer\nu U *u 1 2 m *U u 0 0 m 1 0 l W n 5 5 m 6 6 l f 0 0 m 2 0 l W n U");
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.top().size(), 2u);  // the empty group, then the clip group; the empty compound path made nothing
  const auto& clipped = std::get<nk::Group>(p.top()[1]->kind);
  EXPECT_TRUE(clipped.clip);
  ASSERT_EQ(clipped.children.size(), 2u);
  // Two clips can't both be the single clipping child, so they are joined into one compound path,
  // placed first.
  EXPECT_TRUE(std::holds_alternative<nk::CompoundPath>(clipped.children[0]->kind));
  EXPECT_EQ(std::get<nk::CompoundPath>(clipped.children[0]->kind).children.size(), 2u);
  // A compound clipping path after the art whose parts are in groups (a logo's letters clipping a
  // picture): it clips the clip group all the same.
  Parsed grouped("%AI5_BeginLayer\nq 5 5 m 6 6 l f *u u 0 0 m 1 0 l 1 1 l h W n U u 2 0 m 3 0 l 3 1 l h W n U *U Q");
  ASSERT_TRUE(grouped.ok);
  ASSERT_EQ(grouped.top().size(), 1u);
  const auto& by_letters = std::get<nk::Group>(grouped.top()[0]->kind);
  EXPECT_TRUE(by_letters.clip);
  ASSERT_EQ(by_letters.children.size(), 2u);
  const auto* letters = std::get_if<nk::CompoundPath>(&by_letters.children[0]->kind);
  ASSERT_TRUE(letters);
  ASSERT_EQ(letters->children.size(), 2u);
  // The groups around the letters are gone: the parts are paths directly under the compound path,
  // each still marked as clipping.
  for (const auto& part : letters->children) EXPECT_TRUE(path_of(part).clipping);
  EXPECT_TRUE(std::holds_alternative<nk::Path>(by_letters.children[1]->kind));

  // Either end on a `%_` line is enough to make the group editing data: the first is opened on
  // one, the second closed on one.
  Parsed underscore("%AI5_BeginLayer\n%_u\nU\nu\n%_U\n");
  ASSERT_EQ(underscore.top().size(), 2u);
  EXPECT_TRUE(underscore.reader.fallback_ids.contains(underscore.top()[0]->id));
  EXPECT_TRUE(underscore.reader.fallback_ids.contains(underscore.top()[1]->id));
}

TEST(AiRead, UnlistedOperators) {
  // Outside a layer unknown words aren't art and aren't recorded.
  Parsed top("foo");
  EXPECT_TRUE(top.reader.unlisted_operators.empty());
  // "foo" twice and 16 other words make 17 different ones. The list stops at 16, and the first to
  // arrive stay in it.
  std::string many = "%AI5_BeginLayer\n1 Lb foo foo ";
  for (int i = 0; i < 16; ++i) many += "op" + std::to_string(i) + " ";
  Parsed p(many);
  EXPECT_EQ(p.reader.unlisted_operators.size(), 16u);
  EXPECT_TRUE(p.reader.unlisted_operators.contains("foo"));
  // A layer without `Lb` is hidden, so its unknown operators go to another list and don't refuse
  // the file. Bytes that aren't valid text are shown as `?`.
  Parsed hidden("%AI5_BeginLayer\nfoo \xff\xfe");
  EXPECT_TRUE(hidden.reader.unlisted_operators.empty());
  EXPECT_EQ(hidden.reader.left_out_hidden, (LeftOutNotes{"`?`", "`foo`"}));
  auto r = read("%AI5_BeginLayer\nfoo LB");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hidden_left_out, LeftOutNotes{"`foo`"});
}

TEST(AiRead, Records) {
  // The closing bracket without an opening one leaves an empty array on the stack and isn't an
  // error.
  Parsed arr("[ 1 2 [ 3 ] ] ]");
  ASSERT_EQ(arr.reader.operand_stack.size(), 2u);
  const auto& a = *arr.reader.operand_stack[0].array();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[2].array()->size(), 1u);
  EXPECT_TRUE(arr.reader.operand_stack[1].array()->empty());

  ObjectRecord outer;
  std::vector<BodyValue> stack;
  stack.push_back({1.0});
  stack.push_back({BodyName{"A"}});
  // Makes the name on top of the stack the key, with the 1.0 below it as its value, and takes both
  // off. That leaves only 2.0 for close, which keeps loose values as items.
  outer.add_entry(stack, 0);
  ASSERT_EQ(outer.entries.size(), 1u);
  EXPECT_EQ(outer.entries[0].key, "A");
  stack.push_back({2.0});
  outer.close(stack, 0);
  EXPECT_EQ(outer.items.size(), 1u);

  Parsed nested("%AI5_BeginLayer\n1 Lb /ArtDictionary : /Inner : (Logo) /B , ; /AIArtName , ;");
  ASSERT_TRUE(nested.ok);
  // An art dictionary with nothing just appended names nothing.
  EXPECT_TRUE(nested.top().empty());

  // A dictionary names the object appended just before it. `0 g` in between ends that link, so
  // "Late" reaches nothing.
  Parsed named("%AI5_BeginLayer\n1 Lb u U /ArtDictionary : (Logo) /AIArtName , ; u U 0 g "
               "/ArtDictionary : (Late) /AIArtName , ;");
  EXPECT_EQ(named.top()[0]->name, "Logo");
  EXPECT_FALSE(named.top()[1]->name);
  // The unique id serves as a name here and is unescaped like one: `_x42_` becomes B, and the
  // 20-digit suffix goes.
  Parsed uid("%AI5_BeginLayer\nu U /ArtDictionary : /Uid : (A_x42_c_12345678901234567890_) ; /AI10_ArtUID , ;");
  EXPECT_EQ(uid.top()[0]->name, "ABc");
}

TEST(AiRead, ArtboardsAndPageTransform) {
  auto r = read("/Document : /ArtboardArray : /Artboard : -100 0 /PositionPoint1 , 0 500 /PositionPoint2 , ; , "
                "/Artboard : 5 5 /PositionPoint1 , 5 9 /PositionPoint2 , ; , /Artboard : 0 0 /PositionPoint1 , "
                "50 50 /PositionPoint2 , ; , ; /ArtboardArray , ;\n%AI3_Cropmarks: 0 0 10 10\n" +
                in_layer(""));
  ASSERT_TRUE(r) << r.error();
  // The first artboard's top left corner, (-100, 500), is the page origin, so x gains 100 and y
  // becomes 500 - y. The crop marks have no say once there are artboards.
  EXPECT_EQ(r->page_transform, (Affine{1, 0, 0, -1, 100, 500}));
  ASSERT_EQ(r->document.artboards.size(), 2u);
  EXPECT_EQ(r->document.artboards[0].name, "Artboard 1");
  // The second board has no width and is dropped, but it still counts in the numbering: the third
  // stays "Artboard 3", with index 2.
  EXPECT_EQ(r->document.artboards[1].name, "Artboard 3");
  EXPECT_EQ(r->document.artboards[1].value_a, 2u);
  EXPECT_EQ((std::array{r->document.artboards[0].x, r->document.artboards[0].y, r->document.artboards[0].width}),
            (std::array{0.0, 0.0, 100.0}));

  struct Case {
    std::string header;
    double e, f;
  };
  // A usable box puts its top left corner at the page origin: -5 and 30 give 5 and 30. The
  // high-resolution box goes before the plain one, and when it has no width the default 792
  // applies. An art size of 0 falls through to the bounding box, and a box of five numbers isn't
  // one.
  const Case cases[] = {
      {"%%BoundingBox: 0 0 612 900\n", 0, 900},
      {"%%BoundingBox: 0 0 612 900\n%%HiResBoundingBox: 10 10 10 20\n", 0, 792},
      {"%AI5_ArtSize: 612 792\n%AI3_TemplateBox: 306 396 306 396\n", 0, 792},
      {"%AI5_ArtSize: 0 792\n%AI3_TemplateBox: 306 396 306 396\n%%BoundingBox: -5 0 10 30\n", 5, 30},
      {"%%BoundingBox: 0 0 1 2 3\n", 0, 792},
  };
  for (const auto& c : cases) {
    // Crop marks written after the layer must not change the transform, since art has been
    // converted with it by then.
    auto b = read(c.header + in_layer("") + "%AI3_Cropmarks: 0 0 50 50\n");
    ASSERT_TRUE(b) << c.header;
    EXPECT_EQ(b->page_transform, (Affine{1, 0, 0, -1, c.e, c.f})) << c.header;
  }
  // The template box gives the centre and the art size the extent: 306 ± 306 and 396 ± 396.
  auto art = read("%AI5_ArtSize: 612 792\n%AI3_TemplateBox: 306 396 306 396\n" + in_layer(""));
  ASSERT_TRUE(art->page_box);
  EXPECT_EQ(*art->page_box, (Rect{0, 0, 612, 792}));
  // A degenerate high-resolution box with a good box: no artboard from either; the art's bounds.
  auto degenerate = read("%%HiResBoundingBox: 10 10 10 20\n%%BoundingBox: 0 0 50 50\n" +
                         in_layer("10 10 m 20 10 l 20 30 l f"));
  const auto& ab = degenerate->document.artboards.at(0);
  // The triangle spans x 10 to 20 and y 10 to 30, so on the page its top is at 792 - 30 = 762.
  EXPECT_EQ((std::array{ab.x, ab.y, ab.width, ab.height}), (std::array{10.0, 762.0, 10.0, 20.0}));

  EXPECT_EQ(header_rect("0 0 612 792"), (Rect{0, 0, 612, 792}));
  // A fifth number makes the line something other than a rectangle, while a word after four
  // numbers is ignored. Very large coordinates are refused.
  EXPECT_FALSE(header_rect("0 0 612 792 5"));
  EXPECT_FALSE(header_rect("0 0 10000000 792"));
  EXPECT_EQ(header_rect("0 0 612 792 word"), (Rect{0, 0, 612, 792}));
  // A fifth number too large for a double still counts; one too small reads as 0.
  EXPECT_FALSE(header_rect("0 0 612 792 1e400"));
  EXPECT_EQ(header_rect("1e-400 0 612 792"), (Rect{0, 0, 612, 792}));
  // "AI", any digits and the underscore are taken off, so one keyword covers each version. "AIx_y"
  // stays whole because x isn't a digit. A colon ends the keyword.
  EXPECT_EQ(comment_keyword("AI5_BeginLayer"), "BeginLayer");
  EXPECT_EQ(comment_keyword("AI_x"), "x");
  EXPECT_EQ(comment_keyword("AIx_y"), "AIx_y");
  EXPECT_EQ(comment_keyword("%%EndProlog"), "%%EndProlog");
  EXPECT_EQ(comment_keyword("AI24_Begin_Content_if_version_gt:24 4"), "Begin_Content_if_version_gt");
}

TEST(AiRead, VersionedContentAndBlocks) {
  // The first branch is read and the alternate one skipped. The skipping has to count nested
  // blocks: if the inner end marker ended it, the `Xz` behind it would be recorded. Prolog and
  // palette are passed over in the same way.
  Parsed p(
      "%AI5_BeginLayer\n1 Lb\n%AI24_Begin_Content_if_version_gt:24 4\n0 0 m 1 1 l f\n%AI24_Alternate_Content\n"
      "%AI9_Begin_Content_if_version_gt:9\nXz\n%AI9_End_Versioned_Content\nXz\n%AI24_End_Versioned_Content\n"
      "%%BeginProlog\n% plain words\n%%EndProlog\n%AI5_BeginPalette\n(x) Xz\n%AI5_EndPalette\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.top().size(), 1u);
  EXPECT_TRUE(p.reader.unlisted_operators.empty());
}

TEST(AiRead, Transparency) {
  // Two operands, mode and opacity, are enough; isolation and knockout then keep the values
  // checked below.
  Parsed a("%AI5_BeginLayer\n1 0.5 Xy");
  EXPECT_EQ(a.reader.gs.blend_mode, tindrel_doc::BlendMode::Multiply);
  EXPECT_EQ(a.reader.gs.opacity, 0.5f);
  EXPECT_FALSE(a.reader.gs.isolated);
  EXPECT_EQ(a.reader.gs.knockout, 1);
  // Mode 16, mode -1 and a call with one operand are each refused as a whole: even the valid
  // opacity 0.5 beside mode 16 isn't taken.
  Parsed b("%AI5_BeginLayer\n16 0.5 Xy -1 2 Xy 5 Xy");
  EXPECT_EQ(b.reader.gs.blend_mode, tindrel_doc::BlendMode::Normal);
  EXPECT_EQ(b.reader.gs.opacity, 1.0f);
  Parsed c("%AI5_BeginLayer\nu U 3 0.2 1 1 0 Xy");
  // `Xy` right after a closed group sets that group's own transparency, not just the state for
  // later art.
  const auto& g = *c.top().at(0);
  EXPECT_EQ(g.blend, tindrel_doc::BlendMode::Overlay);
  EXPECT_EQ(g.opacity, 0.2f);
  EXPECT_TRUE(g.isolate);
  EXPECT_EQ(g.knockout, tindrel_doc::node::KnockoutMode::on);
}

TEST(AiRead, FoldedObjects) {
  // The visible group is the drawn look, and the `%_` group after it holds the same object as
  // editing data. The `%_` path inside the visible group is editing data too.
  const std::string base = "%AI5_BeginLayer\n1 Lb\nu 0 0 m 1 1 l f\n%_0 0 m 2 2 l f\nU\n%_u\n%_1 1 m 3 3 l f\n%_U\n";
  Parsed p(base + "/ArtDictionary : (Shape) /AIArtName , ;\n1 (Appearance) XW\n");
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.top().size(), 1u);
  // The dictionary named the `%_` group, the last object before it. Folding removes that group, so
  // its name has to move to the drawn one.
  EXPECT_EQ(p.top()[0]->name, "Shape");
  EXPECT_EQ(std::get<nk::Group>(p.top()[0]->kind).children.size(), 1u);
  EXPECT_EQ(p.reader.drawn_look_count, 1u);
  // A first operand of 0 or an empty string doesn't mark an appearance, so nothing is folded and
  // both groups stay.
  for (std::string ops : {"0 (x) XW", "1 () XW"}) {
    Parsed q(base + ops);
    EXPECT_EQ(q.top().size(), 2u) << ops;
  }
  auto r = read(in_layer("u 0 0 m 1 1 l f U\n%_u\n%_1 1 m 3 3 l f\n%_U\n1 (Appearance) XW"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->warnings.back(),
            "objects with several fills or strokes, effects or brushes came in as their drawn look (1): their "
            "appearance isn't editable yet");
}

TEST(AiRead, Patterns) {
  const std::string def = "%AI5_BeginPattern\n(Dots) 0 -50 10 0 E\n";
  const std::string tile = "%AI5_BeginPattern\n(Dots) 0 0 10 50 0 0 m 5 0 l 5 5 l f\nE\n%AI5_EndPattern\n";
  // The cell is (0, 0) to (10, 50), and the matrix moves it by (10, 20).
  Parsed p(tile + "%AI5_BeginLayer\n(Dots) 0 0 1 1 0 0 0 0 0 [1 0 0 1 10 20] p");
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.reader.document.patterns.size(), 1u);
  // The cell's top left corner, (0, 50), with y turned over.
  EXPECT_EQ(p.reader.patterns.at("Dots"), (Point{0, -50}));
  const auto* pp = std::get_if<tindrel_color::PatternPaint>(&p.reader.gs.fill);
  ASSERT_TRUE(pp);
  // That corner lands at art y 50 + 20 = 70, which is 792 - 70 = 722 on the page.
  EXPECT_EQ(pp->matrix, (Affine{1, 0, 0, 1, 10, 722}));
  // A matrix of zeros can't be inverted, so no tile could be drawn with it. A plain colour is
  // used, and the file still comes in.
  Parsed zero(tile + "%AI5_BeginLayer\n1 Lb (Dots) [0 0 0 0 0 0] p");
  EXPECT_TRUE(zero.reader.left_out.empty());
  EXPECT_EQ(zero.reader.warnings, std::vector<std::string>{"pattern \u201CDots\u201D is placed by a matrix that can't "
                                                           "be drawn: a plain colour stands in for it"});
  Parsed outside(tile + "(Dots) [1 0 0 1 0 0] p");
  EXPECT_TRUE(outside.reader.left_out.empty());
  // A body without a header, or with art that isn't read, defines nothing.
  for (std::string body : {"0 0 m 5 0 l 5 5 l f\nE\n", "(Dots) 0 0 10 50 0 0 m 5 0 l 5 5 l f Xz\nE\n"}) {
    Parsed bad("%AI5_BeginPattern\n" + body + "%AI5_EndPattern\n%AI5_BeginLayer\n1 Lb (Dots) p");
    EXPECT_TRUE(bad.reader.document.patterns.empty()) << body;
    EXPECT_TRUE(bad.reader.left_out.empty()) << body;
    EXPECT_EQ(bad.reader.warnings, std::vector<std::string>{"pattern \u201CDots\u201D isn't defined in the file: a "
                                                            "plain colour stands in for it"})
        << body;
  }
  // Type in a pattern (its editing data, all on `%_` lines, as Illustrator's pattern editor writes
  // it) isn't drawn: the pattern is defined without it.
  Parsed typed("%AI5_BeginPattern\n(Dots) 0 0 10 50\n%_0 A\n%_0 0 m 5 0 l 5 5 l f\n%_/AI11Text : 0 /FrameIndex , ;\n"
               "E\n%AI5_EndPattern\n%AI5_BeginLayer\n1 Lb (Dots) [1 0 0 1 0 0] p");
  ASSERT_EQ(typed.reader.document.patterns.size(), 1u);
  EXPECT_TRUE(typed.reader.left_out.empty());
  EXPECT_TRUE(std::holds_alternative<tindrel_color::PatternPaint>(typed.reader.gs.fill));
  EXPECT_EQ(typed.reader.warnings, std::vector<std::string>{"type in a pattern isn't drawn in its fills"});
  // A defined pattern becomes a swatch even when no art uses it.
  auto r = read(tile + in_layer(""));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->document.find_swatch("Dots"));
  (void)def;
}

// A symbol instance outside versioned content: Illustrator draws the instance's own art, written
// (in page coordinates) in its art dictionary on `%_` lines; the dictionaries inside it stay editing data.
TEST(AiRead, SymbolInstancesDrawTheirOwnArt) {
  const std::string instance =
      "/SymbolInstance :\n(s)  /SymbolRef ,\n1 0 0 -1 20 -20 /RTransformMatrix\n;\n\n%_/ArtDictionary :\n%_X=\n%_u\n"
      "%_10 -10 m\n%_30 -10 L\n%_30 -30 L\n%_f\n%_/ArtDictionary :\n%_(a) /UnicodeString (AI19SymbolIDKey) ,\n%_;\n"
      "%_\n%_U\n%_X+\n%_ (AI Local Art of Symbol Instance) ,\n%_;\n";
  auto r = read(in_layer(instance + "0 0 m 5 5 l f"));
  ASSERT_TRUE(r) << r.error();
  // The art stands in for the symbol, so there is nothing to warn about.
  EXPECT_TRUE(r->warnings.empty());
  const auto& kids = std::get<nk::Layer>(r->document.layers[0]->kind).children;
  // The symbol's art, then the path behind it. The inner dictionary must end at its own `;`: if
  // that closed the outer one, the rest of the art would be misread.
  ASSERT_EQ(kids.size(), 2u);
  const auto* group = std::get_if<nk::Group>(&kids[0]->kind);
  ASSERT_TRUE(group);
  ASSERT_EQ(group->children.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<nk::Path>(group->children[0]->kind));
  EXPECT_TRUE(std::holds_alternative<nk::Path>(kids[1]->kind));
  // A dictionary without the instance's art, or none: the instance is left out with a warning.
  for (std::string art : {"/SymbolInstance : (s) /SymbolRef , ;\n%_/ArtDictionary :\n%_(a) /String (BBAccumRotation) ,\n%_;\n",
                          "/SymbolInstance : (s) /SymbolRef , ;\n"}) {
    auto bare = read(in_layer(art + "0 0 m 5 5 l f"));
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->warnings, std::vector<std::string>{"a symbol placed without its art in the file was left out"});
    EXPECT_EQ(std::get<nk::Layer>(bare->document.layers[0]->kind).children.size(), 1u);
  }
}

TEST(AiRead, RasterImages) {
  // A 2 x 1 RGB image in hexadecimal text, placed by the image matrix.
  auto image = [](std::string numbers, std::string data) {
    // The numbers filled in are width, height, bits, channels, alpha, and two more, the last of
    // which is 1 for binary data. The count covers the hexadecimal text alone, without the "XI"
    // line.
    return in_layer("[2 0 0 1 0 10] 0 0 2 1 " + numbers + "\n%%BeginData: " + std::to_string(data.size()) + "\nXI\n" +
                    data + "\n%%EndData");
  };
  auto r = read(image("2 1 8 3 0 0 0", "FF00000000FF"));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->document.images.size(), 1u);
  const auto& kids = std::get<nk::Layer>(r->document.layers[0]->kind).children;
  ASSERT_EQ(kids.size(), 1u);
  const auto& img = *std::get<nk::Image>(kids[0]->kind).image;
  EXPECT_EQ(img.width, 2u);
  EXPECT_EQ(img.height, 1u);
  // The rows run down from the matrix's origin: y 10 in art space is 782 on the page.
  EXPECT_EQ(img.xf, (Affine{2, 0, 0, 1, 0, 782}));
  auto px = r->document.images.begin()->second.decode();
  ASSERT_TRUE(px);
  // Two RGB pixels, red and blue, each given a full alpha.
  EXPECT_EQ(px->data, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));

  // The named colour space wins over the channel count: with DeviceGray each pixel is one byte,
  // although the numbers say 3.
  auto grey = read("%AI5_BeginRaster\n(DeviceGray) XN\n" + image("2 1 8 3 0 0 0", "8040") + "%AI5_EndRaster\n");
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->document.images.begin()->second.decode()->data,
            (std::vector<std::uint8_t>{128, 128, 128, 255, 64, 64, 64, 255}));
  // One bit per pixel, highest bit first: 80 is 1 then 0, so white then black. The rest of the
  // byte is padding.
  auto bits = read(image("2 1 1 3 0 0 0", "80"));
  EXPECT_EQ(bits->document.images.begin()->second.decode()->data,
            (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));
  // Two pixels of three channels need six bytes, and there are two. The image is dropped with a
  // warning, and the file is still read.
  auto short_data = read(image("2 1 8 3 0 0 0", "FF00"));
  EXPECT_EQ(short_data->warnings, std::vector<std::string>{"an image whose data is cut short was left out"});
  auto bad_bits = read(image("2 1 4 3 0 0 0", "FF00"));
  EXPECT_EQ(bad_bits->warnings, std::vector<std::string>{"an image Tindrel can't read was left out"});
  // The alpha plane follows the colours and needs two bytes but has one. The colours are complete,
  // so the image is kept and drawn opaque.
  auto alpha_short = read(image("2 1 8 3 1 0 0", "FF00000000FF80"));
  EXPECT_EQ(alpha_short->document.images.begin()->second.decode()->data[3], 255);
  // An opaque CMYK picture keeps its inks; one with an alpha plane comes in as RGBA.
  auto cmyk = read(image("2 1 8 4 0 0 0", "FF000000000000FF"));
  ASSERT_TRUE(cmyk);
  const auto& inks = cmyk->document.images.begin()->second;
  EXPECT_TRUE(tindrel_doc::image_is_cmyk(inks));
  tl::image::DecodeOptions keep;
  keep.keep_cmyk = true;
  auto samples = inks.decode(keep);
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->data, (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 0, 0, 255}));
  // The last two bytes, 80 and FF, are the alpha of the two pixels, so the first comes out as 128.
  auto cmyk_alpha = read(image("2 1 8 4 1 0 0", "FF000000000000FF80FF"));
  EXPECT_FALSE(tindrel_doc::image_is_cmyk(cmyk_alpha->document.images.begin()->second));
  EXPECT_EQ(cmyk_alpha->document.images.begin()->second.decode()->data[3], 128);
}

TEST(AiRead, RasterPlacedByItsMatrix) {
  // A 40 x 60 picture at [1 0 0 1 20 -10] fills its frame at 20..60 x -10..-70 in art space,
  // scaled or written bottom row first alike.
  struct Case {
    std::string matrix;
    Point art0, art1;  // art-space places of pixel corners (0, 0) and (40, 60)
  };
  // Rows run down for a positive fourth number: from y -10, 60 rows at scale 2 end at -130. With
  // -1 they run up, from -70 to -10.
  const Case cases[] = {
      {"[1 0 0 1 20 -10]", {20, -10}, {60, -70}},
      {"[0.5 0 0 2 20 -10]", {20, -10}, {40, -130}},
      {"[1 0 0 -1 20 -70]", {20, -70}, {60, -10}},  // written bottom row first
  };
  // 7200 raw bytes, not hexadecimal text, which the last number, 1, in the image's operands says.
  const std::string pixels(40 * 60 * 3, '\x7f');
  for (const auto& c : cases) {
    const std::string body = "%AI3_Cropmarks: 0 -100 100 0\n" +
                             in_layer(c.matrix + " 0 0 40 60 40 60 8 3 0 0 1\n%%BeginData: " +
                                      std::to_string(pixels.size()) + "\nXI\n" + pixels + "\n%%EndData");
    auto r = read(body);
    ASSERT_TRUE(r) << r.error();
    const auto& kids = std::get<nk::Layer>(r->document.layers[0]->kind).children;
    ASSERT_EQ(kids.size(), 1u) << c.matrix;
    const auto& img = *std::get<nk::Image>(kids[0]->kind).image;
    const Affine& pt = r->page_transform;
    // Opposite pixel corners are compared after the page transform, which catches a wrong flip as
    // well as a wrong size.
    EXPECT_EQ(img.xf.apply({0, 0}), pt.apply(c.art0)) << c.matrix;
    EXPECT_EQ(img.xf.apply({40, 60}), pt.apply(c.art1)) << c.matrix;
  }
}

TEST(AiRead, CompoundPathPartsInGroups) {
  // Illustrator writes some compound paths with their parts, or only the hole, inside groups.
  const std::string outer = "0 0 m 30 0 l 30 30 l 0 30 l f\n", hole = "10 10 m 20 10 l 20 20 l 10 20 l f\n";
  // Both parts in one group, only the hole in a group, and each part in a group of its own, one of
  // them two deep.
  const std::string bodies[] = {
      "*u\nu\n1 D\n1 XR\n" + outer + "0 D\n" + hole + "U\n*U\n",
      "*u\n1 XR\n" + outer + "u\n" + hole + "U\n*U\n",
      "*u\nu\n1 XR\nu\n" + outer + "U\nU\nu\n" + hole + "U\n*U\n",
  };
  for (const auto& b : bodies) {
    Parsed p("%AI5_BeginLayer\n1 0 0 0 k\n" + b);
    ASSERT_TRUE(p.ok) << b;
    ASSERT_EQ(p.top().size(), 1u) << b;
    const auto* cp = std::get_if<nk::CompoundPath>(&p.top()[0]->kind);
    ASSERT_TRUE(cp) << b;
    ASSERT_EQ(cp->children.size(), 2u) << b;
    // The groups have to be taken apart: a compound path's children are paths, and a group among
    // them would keep the hole from being cut.
    for (const auto& part : cp->children) EXPECT_TRUE(std::holds_alternative<nk::Path>(part->kind)) << b;
    EXPECT_EQ(cp->rule, tindrel_doc::node::FillRule::EvenOdd) << b;
    // The fill written with the parts moves to the compound path and is there once, not once per
    // part.
    ASSERT_EQ(p.top()[0]->appearance->items.size(), 1u) << b;
    EXPECT_TRUE(std::holds_alternative<tindrel_doc::FillLayer>(p.top()[0]->appearance->items[0])) << b;
  }
}

TEST(AiRead, UnknownOperatorsOfEditingDataAreSkipped) {
  // A calligraphic-brush path: its drawn look, then its editing data on `%_` lines.
  const std::string brush = "0 0 m 40 0 l 40 4 l 0 4 l f\n%_(007F647F) Xt 0 XD\n%_0 2 m 40 2 l\n%_S\n";
  auto r = read(in_layer(brush));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->warnings, std::vector<std::string>{"editing data with operators Tindrel doesn't know (XD) was skipped: "
                                                  "the drawn look written in front of it came in"});
  // The same operator in the art itself still refuses the file.
  auto art = read(in_layer("0 0 m 40 0 l 40 4 l f\n0 XD\n"));
  ASSERT_FALSE(art);
  EXPECT_EQ(art.error(), "it has operators Tindrel doesn't know (XD), which Tindrel doesn't read from it yet");
  // Inside a pattern cell too: the pattern is defined and the note given once.
  const std::string tile = "%AI5_BeginPattern\n(Dots) 0 0 10 10 0 0 m 5 0 l 5 5 l f\n%_1 XD\nE\n%AI5_EndPattern\n";
  auto pattern = read(tile + in_layer(brush));
  ASSERT_TRUE(pattern) << pattern.error();
  EXPECT_TRUE(pattern->document.find_swatch("Dots"));
  // `XD` occurs in the pattern and again in the layer, but one note covers both.
  EXPECT_EQ(pattern->warnings.size(), 1u);
}

TEST(AiRead, TextPlaceholders) {
  // A fractional story index loses its fraction, and a missing frame counts as 0. A negative index
  // names no story, so its frame 3 is dropped too and only the marker is left.
  Parsed p("%AI5_BeginLayer\n/AI11Text : 2.7 /StoryIndex , ; /AI11Text : -1 /StoryIndex , 3 /FrameIndex , ; "
           "/AI11Text : 4 /StoryIndex , 1 /FrameIndex , ; /ArtDictionary : (Title) /AIArtName , ;");
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.top().size(), 3u);
  // The names start with a NUL byte, so their length is given: 5 for the marker and 3 for "2:0".
  EXPECT_EQ(p.top()[0]->name, std::string("\0text2:0", 8));
  EXPECT_EQ(p.top()[1]->name, std::string("\0text", 5));
  EXPECT_EQ(p.top()[2]->name, std::string("\0text4:1", 8));
  // The node's own name has to stay the marker, as later steps find the placeholder by it. The
  // title is therefore kept apart, under the node's id.
  EXPECT_EQ(p.reader.placeholder_names.at(p.top()[2]->id), "Title");

  auto story = [](std::string_view s) { return parse_placeholder_name(std::string(kPlaceholderPrefix) + std::string(s)).story; };
  EXPECT_EQ(story("+12:3"), 12u);
  EXPECT_EQ(parse_placeholder_frame(std::string(kPlaceholderPrefix) + "+12:3"), 3u);
  EXPECT_FALSE(story("-1:0"));
  EXPECT_FALSE(story("12a:0"));
  EXPECT_EQ(story("12"), 12u);
  EXPECT_EQ(parse_placeholder_frame(std::string(kPlaceholderPrefix) + "12:x"), 0u);

  // A fallback placeholder goes when a live one names the same story.
  auto r = read(in_layer("/AI11Text : 4 /StoryIndex , ;\n%_/AI11Text : 4 /StoryIndex , ;\n%_/AI11Text : 5 /StoryIndex , ;"));
  ASSERT_TRUE(r);
  const auto& kids = std::get<nk::Layer>(r->document.layers[0]->kind).children;
  ASSERT_EQ(kids.size(), 2u);
  // Story 4 has a live placeholder, so its `%_` copy goes; story 5 has only the `%_` one, which
  // must stay or its text would be lost.
  EXPECT_EQ(kids[1]->name, std::string("\0text5:0", 8));
}

TEST(AiRead, ObjectAndPointLimits) {
  Reader r("");
  ASSERT_TRUE(r.open_scope(ContainerKind::Group, {}, nullptr, false));
  // The counter is set just under the limit, which saves making millions of nodes.
  r.object_count = kMaxObjects - 1;
  EXPECT_TRUE(r.append_node(Node::make(r.next_node_id(), nk::Group{}), false));
  auto over = r.append_node(Node::make(r.next_node_id(), nk::Group{}), false);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "it has more than 4000000 objects");

  Reader p("0 0 m 1 1 l");
  // One element short of the limit: `m` still fits and `l` is one too many.
  p.path_element_count = kMaxPathElements - 1;
  auto points = parse_body(p);
  ASSERT_FALSE(points);
  EXPECT_EQ(points.error(), "a path has too many points");
  // A keyword ends at Unicode white space, not inside a character.
  EXPECT_EQ(comment_keyword("Begin\xE2\x80\xA6x y"), "Begin\xE2\x80\xA6x");
  EXPECT_EQ(comment_keyword("Begin\xC2\xA0x"), "Begin");
}

TEST(AiRead, WarningsAndSwatches) {
  Reader r("");
  // i % 66 gives 66 different texts, and the last four calls repeat earlier ones. The list stops
  // at 64, so w64 and w65 are lost.
  for (int i = 0; i < 70; ++i) r.warn_once("w" + std::to_string(i % 66));
  EXPECT_EQ(r.warnings.size(), 64u);
  EXPECT_EQ(r.warnings.back(), "w63");

  auto doc = read(in_layer("1 1 1 (White) 0 1 Xx 0.2 0.3 0.4 0.5 (Ink) 0 Xk 0.2 0.3 0.4 0.5 (Ink) 0 Xk"));
  ASSERT_TRUE(doc);
  const auto* ink = doc->document.find_swatch("Ink");
  ASSERT_TRUE(ink);
  EXPECT_TRUE(ink->global);
  // `Xk` defines a global process colour, not a spot ink. Defining Ink twice with the same values
  // adds one swatch.
  EXPECT_FALSE(ink->spot);
  std::size_t count = 0;
  for (const auto& s : *doc->document.swatches) count += s.name == "Ink" || s.name == "White";
  EXPECT_EQ(count, 2u);  // the library's White and one Ink
  // More CMYK than RGB colours: the CMYK library.
  auto cmyk = read(in_layer("0 0 0 1 k"));
  auto rgb = read(in_layer("0 0 0 Xa"));
  // The two models differ, which shows that the colours used in the body chose the swatch library.
  EXPECT_NE(std::get<tindrel_color::SolidPaint>(cmyk->document.find_swatch("White")->paint).color.model,
            std::get<tindrel_color::SolidPaint>(rgb->document.find_swatch("White")->paint).color.model);
}

TEST(AiRead, RenumberAndClipChildren) {
  Reader r("");
  auto path = [&] { return NodeRef::make(Node::make(0, nk::Path{})); };
  Node group = Node::make(0, nk::Group{false, {path(), path()}});
  // The mask's art isn't among the children, so renumbering has to visit it separately or its id
  // would clash.
  group = Node::with_mask(std::move(group), tindrel_doc::Box<tindrel_doc::node::OpacityMask>(
                                                tindrel_doc::node::OpacityMask{path()}));
  NodeRef g = NodeRef::make(std::move(group));
  const std::uint64_t n = r.document.next_id;
  r.renumber_subtree(g);
  EXPECT_EQ(g->id, n);
  // The order is fixed: the node, then its mask's art, then the children from first to last.
  EXPECT_EQ((*g->extras_or_default().mask)->art->id, n + 1);
  EXPECT_EQ(std::get<nk::Group>(g->kind).children[0]->id, n + 2);
  EXPECT_EQ(std::get<nk::Group>(g->kind).children[1]->id, n + 3);

  Children kids;
  for (int i = 0; i < 6; ++i) kids.push_back(NodeRef::make(Node::make(std::uint64_t(i + 1), nk::Path{})));
  // Indices 2 and 5 are the clipping paths. Joined into one compound path at the front, with the
  // other four in their old order, they make five children.
  auto [two, clips2] = clip_group_children(kids, {2, 5}, r);
  EXPECT_TRUE(clips2);
  ASSERT_EQ(two.size(), 5u);
  EXPECT_EQ(std::get<nk::CompoundPath>(two[0]->kind).children.size(), 2u);
  EXPECT_EQ(two[1]->id, 1u);
  auto [one, clips1] = clip_group_children(kids, {3}, r);
  EXPECT_TRUE(clips1);
  // A single clip, index 3, needs no compound path: the node with id 4 itself moves to the front.
  EXPECT_EQ(one[0]->id, 4u);
}

}  // namespace
