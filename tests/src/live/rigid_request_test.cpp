// The rigid request reader: every record as an object or as an array in field order, with the
// argument reader's texts for what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "common/numbers.hpp"
#include "src/rigid.hpp"

namespace app_lib::live {
namespace {

// One line per request, so that the forms can be compared as text.
std::string summary(const ostrel_physics::rigid::RigidRequest& r) {
  using tl::num::shortest;
  // Shared by source loops and obstacles. Each point is followed by a space, the last one too, so
  // the ring [[0,0],[1,0],[1,1]] becomes ([0.0,0.0 1.0,0.0 1.0,1.0 ]) and the expected texts must
  // keep that space before the bracket.
  auto rings = [](const ostrel_physics::Rings& rs) {
    std::string s = "(";
    for (const auto& ring : rs) {
      s += "[";
      for (const auto& p : ring) s += shortest(p[0]) + "," + shortest(p[1]) + " ";
      s += "]";
    }
    return s + ")";
  };
  std::string s = "sources:";
  for (const auto& src : r.sources) s += src.owner + rings(src.loops);
  s += " obstacles:";
  for (const auto& o : r.obstacles) s += rings(o);
  // An absent board prints as none, which keeps it apart from a board that was read with some
  // size.
  s += " board:" + (r.board ? shortest((*r.board)[0]) + "x" + shortest((*r.board)[1]) : std::string("none"));
  const auto& st = r.settings;
  // Order: bounce, friction, gravity, frames, inflate, stir. The flags print a letter when on and
  // a dash when off, and an absent frame count prints none rather than 0.
  s += " settings:" + shortest(st.bounce) + "/" + shortest(st.friction) + "/" + (st.gravity ? "g" : "-") + "/" +
       (st.frames ? tl::num::integer(static_cast<std::uint64_t>(*st.frames)) : std::string("none")) + "/" +
       shortest(st.inflate) + "/" + (st.stir ? "s" : "-");
  return s;
}

// Folds the three outcomes into one string. Broken JSON gives a text without the "error: " prefix,
// so a typing slip in a test input cannot pass for a refusal by the reader.
std::string read(const std::string& text) {
  auto v = tl::json::parse(text);
  if (!v) return "unparsable test input";
  auto r = read_rigid_request(*v);
  return r ? summary(*r) : "error: " + r.error();
}

constexpr const char* kRing = "[[0,0],[1,0],[1,1]]";
// Differs from the first ring in its points, so a swapped or repeated ring shows in the summary.
constexpr const char* kRing2 = "[[2,2],[3,2],[3,3.5]]";

// Writes the rings in place of the letters R and Q. Each search starts again from the front and
// ends because the ring texts contain neither letter; a form must not use a capital R or Q for
// anything else.
std::string fill(std::string s) {
  for (auto [key, value] : {std::pair{"R", kRing}, std::pair{"Q", kRing2}})
    for (auto at = s.find(key); at != std::string::npos; at = s.find(key)) s.replace(at, 1, value);
  return s;
}

TEST(RigidRequestReader, ObjectAndArrayFormsAtEveryLevelReadAlike) {
  // The optional settings here all differ from their defaults (gravity off, 30 frames, inflate
  // 0.5, stir on), so a field that was dropped or read from the wrong position changes the text.
  // The obstacles R and [R,Q] show that an entry may be a bare ring or a list of rings: the first
  // becomes one obstacle of one ring, the second one obstacle of two.
  const std::string full =
      "sources:sq([0.0,0.0 1.0,0.0 1.0,1.0 ]) obstacles:([0.0,0.0 1.0,0.0 1.0,1.0 ])"
      "([0.0,0.0 1.0,0.0 1.0,1.0 ][2.0,2.0 3.0,2.0 3.0,3.5 ]) board:400.0x300.0 settings:0.2/0.5/-/30/0.5/s";
  // In turn: objects throughout, arrays throughout, an object holding arrays, and an array holding
  // objects. The last two also shuffle the keys, and the last carries an unknown key, which has to
  // be ignored.
  const char* forms[] = {
      R"({"sources":[{"owner":"sq","loops":[R]}],"obstacles":[R,[R,Q]],"board":[400,300],)"
      R"("settings":{"bounce":0.2,"friction":0.5,"gravity":false,"frames":30,"inflate":0.5,"stir":true}})",
      R"([[["sq",[R]]],[R,[R,Q]],[400,300],[0.2,0.5,false,30,0.5,true]])",
      R"({"settings":[0.2,0.5,false,30,0.5,true],"board":[400,300],"obstacles":[R,[R,Q]],"sources":[["sq",[R]]]})",
      R"([[{"loops":[R],"owner":"sq","extra":1}],[R,[R,Q]],[400,300],)"
      R"({"stir":true,"inflate":0.5,"frames":30,"gravity":false,"friction":0.5,"bounce":0.2}])",
  };
  for (const char* f : forms) EXPECT_EQ(read(fill(f)), full) << f;
}

TEST(RigidRequestReader, AbsentFieldsTakeTheirDefaults) {
  // A null board or frame count reads the same as one left out. The integer 1 given for bounce is
  // accepted as a float and prints as 1.0.
  const std::string defaults = "sources: obstacles: board:none settings:1.0/0.5/g/none/0.0/-";
  for (const char* f : {R"({"sources":[],"settings":{"bounce":1,"friction":0.5}})", R"([[],[],null,[1,0.5]])",
                        R"([[],[],null,[1,0.5,true,null]])", R"({"sources":[],"board":null,"settings":[1,0.5]})"})
    EXPECT_EQ(read(f), defaults) << f;
}

TEST(RigidRequestReader, RefusalsUseTheArgumentReadersTexts) {
  // The error is given without the "error: " prefix, which the loop below adds before comparing.
  struct Case {
    const char* input;
    const char* error;
  };
  // A short array is reported by its first field that has no default: [[]] supplies sources,
  // obstacles and board may be absent, so settings is named. Null is accepted for the board but
  // not for obstacles. For frames, -1 and 4294967296 are integers outside u32 and give "invalid
  // value", while 1.5 is of the wrong kind and gives "invalid type". A board that is too short and
  // one that is too long have different texts.
  const Case cases[] = {
      {R"("x")", R"(invalid type: string "x", expected struct RigidRequest)"},
      {"[[],[],null,[1,2],0]", "invalid length 5, expected struct RigidRequest with 4 elements"},
      {"[[]]", "missing field `settings`"},
      {"[[],null,null,[1,2]]", "invalid type: null, expected a sequence"},
      {R"({"settings":[1,2]})", "missing field `sources`"},
      {"[[],[],null,5]", "invalid type: integer `5`, expected struct RigidSettings"},
      {"[[],[],null,[1,2,true,null,0,false,1]]", "invalid length 7, expected struct RigidSettings with 6 elements"},
      {"[[],[],null,[1]]", "missing field `friction`"},
      {R"({"sources":[],"settings":{"friction":0}})", "missing field `bounce`"},
      {R"([[],[],null,["a",1]])", R"(invalid type: string "a", expected f32)"},
      {"[[],[],null,[1,2,1]]", "invalid type: integer `1`, expected a boolean"},
      {"[[],[],null,[1,2,true,-1]]", "invalid value: integer `-1`, expected u32"},
      {"[[],[],null,[1,2,true,4294967296]]", "invalid value: integer `4294967296`, expected u32"},
      {"[[],[],null,[1,2,true,1.5]]", "invalid type: floating point `1.5`, expected u32"},
      {"[[5],[],null,[1,2]]", "invalid type: integer `5`, expected struct Source"},
      {R"([[["sq"]],[],null,[1,2]])", "missing field `loops`"},
      {R"([[["sq",[],0]],[],null,[1,2]])", "invalid length 3, expected struct Source with 2 elements"},
      {"[[[7,[]]],[],null,[1,2]]", "invalid type: integer `7`, expected a string"},
      {R"([[["sq",[[[0,"y"]]]]],[],null,[1,2]])", R"(invalid type: string "y", expected f32)"},
      {R"([[["sq",{}]],[],null,[1,2]])", "invalid type: map, expected a sequence"},
      {"[[],{},null,[1,2]]", "invalid type: map, expected a sequence"},
      // An obstacle entry is a list either way, so it has no record form: neither reading fits.
      {"[[],[5],null,[1,2]]", "data did not match any variant of untagged enum One"},
      {"[[],[[[0,0,0]]],null,[1,2]]", "data did not match any variant of untagged enum One"},
      {"[[],[],[1],[1,2]]", "invalid length 1, expected an array of length 2"},
      {"[[],[],[1,2,3],[1,2]]", "invalid length 3, expected fewer elements in array"},
      {R"([[],[],{"w":1,"h":2},[1,2]])", "invalid type: map, expected an array of length 2"},
  };
  // The input is printed on failure, since the loop alone would not tell which case broke.
  for (const auto& c : cases) EXPECT_EQ(read(c.input), std::string("error: ") + c.error) << c.input;
}

}  // namespace
}  // namespace app_lib::live
