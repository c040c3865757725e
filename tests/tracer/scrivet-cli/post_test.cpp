/*
 * Checks the SVG post-processing steps on small hand-written strings, mostly by comparing the
 * whole output text, so a changed space or attribute order fails too. Single steps are called
 * directly, while finish_svg is tested as the chain that chooses steps from the run settings.
 * Several cases pass input that a step must hand back unchanged.
 */
#include "tracer/scrivet-cli/post.hpp"

#include <gtest/gtest.h>

namespace post = scrivet_cli::post;
using scrivet_cli::args::RunSettings;

namespace {
// The view box starts at -0.5, so a shape covering the canvas runs from (-0.5, -0.5) to (99.5,
// 49.5).
const std::string kRoot = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-0.5 -0.5 100 50" width="100" height="50">)";
}

TEST(Post, BackgroundRect) {
  // A corner 0.1 off the view box still counts as background, one 0.5 off does not, and a rect
  // without a height is kept.
  struct Case {
    const char* rect;
    bool removed;
  } cases[] = {
      {R"(<rect x="-0.4" y="-0.6" width="100" height="50" fill="#fff"/>)", true},
      {R"(<rect x="0" y="-0.5" width="100" height="50"/>)", false},
      {R"(<rect x="-0.5" y="-0.5" width="100"/>)", false},
  };
  for (const auto& c : cases) {
    std::string svg = kRoot + c.rect + "<path d=\"M1 1\"/></svg>";
    std::string out = post::remove_background(svg, 100, 50, 2);
    EXPECT_EQ(out == kRoot + "<path d=\"M1 1\"/></svg>", c.removed) << c.rect;
  }
}

TEST(Post, BackgroundPathNeedsAllCornersAndOnlyTheFirstGoes) {
  const std::string bg = R"(<path d="M-0.50,-0.50L99.50,-0.50L99.50,49.50L-0.50,49.50Z"/>)";
  const std::string partial = R"(<path d="M-0.50,-0.50L99.50,-0.50L99.50,49.50Z"/>)";
  std::string svg = kRoot + partial + bg + bg + "</svg>";
  // The partial path lacks the corner -0.50,49.50, so the search must pass over it to the first
  // full match; the second copy stays.
  EXPECT_EQ(post::remove_background(svg, 100, 50, 2), kRoot + partial + bg + "</svg>");
  // Three decimals look for -0.500,-0.500 and the rest.
  EXPECT_EQ(post::remove_background(kRoot + bg + "</svg>", 100, 50, 3), kRoot + bg + "</svg>");
}

TEST(Post, FinishStampsAndKeepsMonochromeBackground) {
  auto s = RunSettings::defaults();
  s.no_background = true;
  s.monochrome = true;
  const std::string bg = R"(<rect x="-0.5" y="-0.5" width="100" height="50"/>)";
  std::string out = post::finish_svg(s, kRoot + bg + "</svg>", 100, 50);
  // Monochrome overrides no_background here, so the rect survives. The stamp goes directly after
  // the root tag, comment before metadata.
  EXPECT_EQ(out, kRoot + "\n" + post::generator_comment() + "\n" + post::metadata_element() + bg + "</svg>");
  EXPECT_TRUE(post::generator_comment().starts_with("<!-- Generator: Scrivet ("));
  EXPECT_TRUE(post::metadata_element().starts_with("<metadata><rdf:RDF xmlns:rdf="));
  EXPECT_TRUE(post::metadata_element().ends_with("</rdf:Description></rdf:RDF></metadata>"));
  s.monochrome = false;
  EXPECT_EQ(post::finish_svg(s, kRoot + bg + "</svg>", 100, 50).find("<rect"), std::string::npos);
}

TEST(Post, MinifyCleanUp) {
  // Zeros go only after a decimal point: 120 stays, -0.00 loses its sign too, and "4." is left
  // alone.
  EXPECT_EQ(post::trim_numbers("12.500 3.000 -0.00 120 #120 -3.10 x7.0 1.5e-5 4. #12.50"),
            "12.5 3 0 120 #120 -3.1 x7 1.5e-5 4. #12.5");
  EXPECT_EQ(post::drop_unreferenced_ids(R"x(<g id="a"><path id="b" fill="url(#a)"/><path id="c"/></g>)x"),
            R"x(<g id="a"><path fill="url(#a)"/><path/></g>)x");
  // An unclosed quote ends the clean-up: the id before it is dropped, the broken one stays.
  EXPECT_EQ(post::drop_unreferenced_ids(R"(<path id="x"/><path id="broken/>)"), R"(<path/><path id="broken/>)");
  // Closing tags must be paired with their own opening tag, or the red group would lose its end.
  EXPECT_EQ(post::drop_bare_groups(R"(<svg><g><path d="M0 0"/></g><g fill="red"><g><rect/></g></g></svg>)"),
            R"(<svg><path d="M0 0"/><g fill="red"><rect/></g></svg>)");
  EXPECT_EQ(post::drop_bare_groups("</g><g/>"), "</g><g/>");

  auto s = RunSettings::defaults();
  s.minify = true;
  std::string out = post::finish_svg(s, kRoot + R"(<g><path id="p" d="M1.50 2.00L3.0 4"/></g></svg>)", 100, 50);
  // The minifier shortens the view box; the path data is already as short as it gets.
  EXPECT_EQ(out, R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-.5 -.5 100 50" width="100" height="50">)"
                 R"(<path d="M1.5 2L3 4"/></svg>)");
}

TEST(Post, Margin) {
  const std::string root = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-0.5 -0.5 200 100" width="400" height="100">)";
  // The margin is 0.1 * 200 = 20 units on every side, so 200 x 100 becomes 240 x 140. Width scales
  // along: 400 * 240 / 200 = 480.
  EXPECT_EQ(post::apply_margin(root + "</svg>", 200, 100, 0.1),
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-20.50 -20.50 240.00 140.00" width="480.00" height="140.00"></svg>)");
  EXPECT_EQ(post::apply_margin(root, 200, 100, 0), root);
  const std::string finished = R"(<svg viewBox="-20.50 -20.50 240.00 140.00" width="480.00" height="140.00">)";
  // A root that already has its margin must not grow again.
  EXPECT_EQ(post::apply_margin(finished, 200, 100, 0.1), finished);
  const std::string bad = R"(<svg viewBox="-0.5 -0.5 200 100" width="wide" height="100">)";
  EXPECT_EQ(post::apply_margin(bad, 200, 100, 0.1), bad);
}

TEST(Post, SetSizeAndAttr) {
  EXPECT_EQ(post::set_svg_size(kRoot + "</svg>", 4000, 1000),
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-0.5 -0.5 100 50" width="4000" height="1000" preserveAspectRatio="none"></svg>)");
  // The same shape scaled keeps the default fit.
  EXPECT_EQ(post::set_svg_size(kRoot + "</svg>", 4000, 2000),
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-0.5 -0.5 100 50" width="4000" height="2000"></svg>)");
  // The root has no height, and the one on the rect must not be taken for it.
  EXPECT_EQ(post::set_svg_size("<svg width=\"1\"><rect height=\"2\"/>", 5, 6), "<svg width=\"1\"><rect height=\"2\"/>");
  EXPECT_EQ(post::attr_f64(R"(<rect x="-0.4" width="+5">)", "x"), -0.4);
  EXPECT_EQ(post::attr_f64(R"(<rect x="-0.4" width="+5">)", "width"), 5.0);
  EXPECT_EQ(post::attr_f64(R"(<rect rx="1">)", "x"), std::nullopt);
  EXPECT_EQ(post::attr_f64(R"(<rect x="1)", "x"), std::nullopt);
  EXPECT_EQ(post::attr_f64(R"(<rect x="a">)", "x"), std::nullopt);
}
