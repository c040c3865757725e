// The node record, the node content union and every node body, the records nodes hold, the
// knockout reader, and a nested document of every node kind read, dumped and read again.
#include "engine/doc/records_node.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/doc/read_cases.hpp"

using namespace tindrel_doc;
using namespace tindrel_doc::json_read;
using read_cases::as;
using read_cases::In;
namespace nd = tindrel_doc::node;

namespace {

// The dump of one member of what was read ("a.b" walks objects).
template <class T>
read_cases::ReadFn pick(std::string path) {
  // The path is captured by value because the returned function is kept in a table row and runs
  // after pick has returned. The reader for T runs first and in full, so a picked row still proves
  // that the whole record can be read, not just the member it names.
  return [path](In form, const std::string& text) -> std::string {
    // The text compared is taken from the dump and not from the record itself, so a picked row
    // also passes through the writer. An enum therefore shows as its written name and an absent
    // optional as null.
    const std::string whole = as<T>()(form, text);
    // The test is for "ERR" at position 0, so a dump that merely contains those letters further in
    // is not taken for a failure. Error text is passed on whole, which lets a picked row expect a
    // message: the "wrap" row that gives the string "none" gets the TextWrap type error and never
    // reaches the path walk.
    if (whole.rfind("ERR", 0) == 0) return whole;
    auto v = tl::json::parse(whole);
    // This pointer moves down inside the tree that v owns, so v has to stay alive and unchanged
    // until the final write.
    const tl::json::Value* at = &*v;
    std::size_t from = 0;
    // With "mask.invert" the first pass has from 0 and dot 4, looks up "mask" and sets from to 5.
    // The second finds no further dot, so dot becomes 11, the length, and "invert" is looked up.
    // Then from is 12, past the length, and the loop ends. The comparison is <= so that the end of
    // the text still counts as a place where a key may start.
    while (from <= path.size()) {
      // find gives npos when no dot is left. Taking the smaller of that and the length turns it
      // into the end of the last key, and it also keeps dot + 1 from wrapping round to 0, which
      // would start the walk again.
      const std::size_t dot = std::min(path.find('.', from), path.size());
      at = at->find(path.substr(from, dot - from));
      // "NO " cannot begin a JSON text or an error line, so a member that is absent from the dump
      // can't match a wanted value. It also differs from a member that is present and null, which
      // gives "null".
      if (!at) return "NO " + path;
      from = dot + 1;
    }
    // The member is written as JSON again, so a wanted string carries its own quotes, as in
    // "\"off\"", and a float that was given as 2 is wanted as 2.0.
    return tl::json::write(*at);
  };
}

// The shortest content a node accepts: `children` has no default, and leaving it out gives a
// missing field error. It is the input spelling, not the dump, which adds "clip":false. That is
// why the tables keep a separate text for the wanted group.
const std::string kGroup = R"({"type":"group","children":[]})";
// The six numbers are whole here but are held as floating point, so the same transform comes back
// as [1.0,0.0,0.0,1.0,0.0,0.0] in the wanted dumps. Five numbers in its place are refused as an
// array of the wrong length.
const std::string kXf = "[1,0,0,1,0,0]";
// A character style written with only the members that must be given. Dropping one of them would
// turn the rows that embed this text into missing field errors instead of tests of the run or
// chart label around it.
const std::string kStyle = R"({"font_family":"Inter","size":12,"fill":{"type":"none"}})";

}  // namespace

// Each row of the table holds a label, a reader, the input form, the JSON text and the wanted
// result. The result is either the compact dump, with its members in declaration order, or "ERR "
// followed by the exact message. A change of message wording or of member order therefore fails
// rows here even when the value read is right.
TEST(ReadNode, NodeRecord) {
  const auto T = In::Tree, B = In::Buffered;
  // The length named is the position of the first element that is required and absent, not the
  // number of elements given. Counting from 0, `id` is element 0 and `kind` is element 16, and
  // those between have defaults. So both [7] and the five element array report 16, while an empty
  // array stops at `id` and reports 0.
  const std::string len22 = "ERR invalid length 16, expected struct NodeWire with 22 elements";
  // The array starts with the id, 3, to match the id in the wanted dump. Elements are then added
  // by position, so the order in which this text grows has to follow the declaration order of the
  // record.
  std::string seventeen = "[3";
  // The loop writes elements 1 to 15 with each member's default: 2 is `visible`, 4 `opacity`, 5
  // `blend`, 7 `knockout`, 9 the appearance, and 3, 6 and 8 are flags that are false. The rest are
  // null. A member inserted before `kind` in the record would shift these positions, and this
  // chain would have to change with it.
  for (int i = 1; i < 16; ++i) seventeen += i == 2 ? ",true" : i == 4 ? ",1.0" : i == 5 ? R"(,"Normal")" : i == 1 ? ",null" : i == 3 || i == 6 || i == 8 ? ",false" : i == 7 ? R"(,"neutral")" : i == 9 ? ",[]" : ",null";
  // The kind is element 16, which makes seventeen elements in all, the shortest array that reads.
  // The five after it (`graphic_style`, `attrs`, `slice`, `bbox_angle` and `perspective`) are left
  // off on purpose, to show that trailing defaults are filled in.
  seventeen += "," + kGroup + "]";
  // Two rows want this one text: the seventeen element array and an object with just `id` and
  // `kind`. Sharing it proves that the positional and the keyed form end in the same record. The
  // appearance shows its three members although the array form gave it as [].
  const std::string plain =
      R"({"id":3,"name":null,"visible":true,"locked":false,"opacity":1.0,"blend":"Normal","isolate":false,)"
      R"("knockout":"neutral","knockout_shape":false,"appearance":{"items":[],"effects":[],"contents_index":null},)"
      R"("mask":null,"trace":null,"wrap":null,"graph":null,"series_index":null,"shaper":null,)"
      R"("kind":{"type":"group","children":[],"clip":false},"graphic_style":null,"attrs":null,"slice":null,)"
      R"("bbox_angle":0.0,"perspective":null})";
  // Values are read in the order they come and absent members are looked for afterwards. That is
  // why {"kind":5} reports the bad kind and not the missing `id`, while {} reports `id`. Keys
  // match by exact case, so "Visible":false is passed over and `visible` stays true. A default
  // stands in for an absent key only: an explicit null is accepted where the member is optional,
  // such as `mask`, and refused for `bbox_angle` and `appearance`.
  read_cases::run({
      {"NodeWire", as<nd::NodeWire>(), T, R"([7,null,true,false,1.0])", len22},
      {"NodeWire", as<nd::NodeWire>(), T, "[7]", len22},
      {"NodeWire", as<nd::NodeWire>(), T, "[]", "ERR invalid length 0, expected struct NodeWire with 22 elements"},
      {"NodeWire", as<nd::NodeWire>(), T, "{}", "ERR missing field `id`"},
      {"NodeWire", pick<nd::NodeWire>("opacity"), B, R"({"id":1,"opacity":1e39,"kind":)" + kGroup + "}", "1e39"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1})", "ERR missing field `kind`"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"kind":5})", "ERR invalid type: integer `5`, expected an object kind (a map with `type`)"},
      {"NodeWire", as<nd::NodeWire>(), T, seventeen, plain},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":3,"kind":)" + kGroup + "}", plain},
      {"NodeWire", as<nd::NodeWire>(), T, R"([1,null,true,false,1,"Normal",false,"neutral",false,[],null,null,null,null,null,null,["group",[]]])",
       "ERR invalid type: sequence, expected an object kind (a map with `type`)"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1,"kind":)" + kGroup + R"(,"bbox_angle":null})", "ERR invalid type: null, expected f64"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1,"kind":)" + kGroup + R"(,"series_index":-1})", "ERR invalid value: integer `-1`, expected u32"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":-1,"kind":)" + kGroup + "}", "ERR invalid value: integer `-1`, expected u64"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":3.0,"kind":)" + kGroup + "}", "ERR invalid type: floating point `3.0`, expected u64"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1,"kind":)" + kGroup + R"(,"visible":1})", "ERR invalid type: integer `1`, expected a boolean"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1,"kind":)" + kGroup + R"(,"opacity":"1"})", R"(ERR invalid type: string "1", expected f32)"},
      {"NodeWire", pick<nd::NodeWire>("opacity"), T, R"({"id":1,"kind":)" + kGroup + R"(,"opacity":2})", "2.0"},
      {"NodeWire", pick<nd::NodeWire>("knockout"), T, R"([1,null,true,false,1,"Normal",false,"OFF",false,{},null,null,null,null,null,null,)" + kGroup + "]", R"("off")"},
      {"NodeWire", pick<nd::NodeWire>("trace"), B, R"({"id":1,"kind":)" + kGroup + R"(,"trace":{"b":1,"a":[1.5,"x"]}})", R"({"b":1,"a":[1.5,"x"]})"},
      {"NodeWire", pick<nd::NodeWire>("wrap"), T, R"({"id":1,"kind":)" + kGroup + R"(,"wrap":{}})", R"({"offset":6.0,"invert":false})"},
      {"NodeWire", pick<nd::NodeWire>("wrap"), T, R"({"id":1,"kind":)" + kGroup + R"(,"wrap":"none"})", R"(ERR invalid type: string "none", expected struct TextWrap)"},
      {"NodeWire", pick<nd::NodeWire>("name"), T, R"({"id":1,"kind":)" + kGroup + R"(,"name":null,"mask":null,"graph":null})", "null"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1,"kind":)" + kGroup + R"(,"mask":{"clip":true}})", "ERR missing field `art`"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1,"kind":)" + kGroup + R"(,"mask":{"art":null}})", "ERR invalid type: null, expected struct NodeWire"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1,"kind":)" + kGroup + R"(,"appearance":null})", "ERR invalid type: null, expected struct Appearance"},
      {"NodeWire", pick<nd::NodeWire>("visible"), T, R"({"id":1,"kind":)" + kGroup + R"(,"Visible":false})", "true"},
      {"NodeWire", pick<nd::NodeWire>("mask"), T, R"({"id":1,"kind":)" + kGroup + R"(,"mask":[{"id":2,"kind":)" + kGroup + "}]}",
       R"({"art":{"id":2,"name":null,"visible":true,"locked":false,"opacity":1.0,"blend":"Normal","isolate":false,"knockout":"neutral","knockout_shape":false,"appearance":{"items":[],"effects":[],"contents_index":null},"mask":null,"trace":null,"wrap":null,"graph":null,"series_index":null,"shaper":null,"kind":{"type":"group","children":[],"clip":false},"graphic_style":null,"attrs":null,"slice":null,"bbox_angle":0.0,"perspective":null},"clip":true,"invert":false,"disabled":false,"linked":true})"},
      {"NodeWire", pick<nd::NodeWire>("attrs"), T, R"({"id":1,"kind":)" + kGroup + R"(,"attrs":[null,"polygon","","",[["a","b"]]]})",
       R"({"showCenter":null,"imageMap":"polygon","url":"","note":"","data":[["a","b"]]})"},
      {"NodeWire", pick<nd::NodeWire>("attrs"), T, R"({"id":1,"kind":)" + kGroup + R"(,"attrs":{"data":[["a"]]}})", "ERR invalid length 1, expected a tuple of size 2"},
      {"NodeWire", pick<nd::NodeWire>("attrs"), T, R"({"id":1,"kind":)" + kGroup + R"(,"attrs":{"data":["a"]}})", R"(ERR invalid type: string "a", expected a tuple of size 2)"},
      {"NodeWire", pick<nd::NodeWire>("slice"), T, R"({"id":1,"kind":)" + kGroup + R"(,"slice":["noImage","banner"]})",
       R"({"kind":"noImage","name":"banner","url":"","target":"","message":"","alt":"","text":"","background":"","hAlign":"default","vAlign":"default"})"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1,"kind":)" + kGroup + R"(,"slice":[null]})", "ERR invalid type: null, expected string or map"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1,"kind":)" + kGroup + R"(,"slice":["image",null]})", "ERR invalid type: null, expected a string"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1,"kind":)" + kGroup + R"(,"slice":["image","","","","","","","","default","default",0]})", "ERR invalid length 11, expected fewer elements in array"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1,"kind":)" + kGroup + R"(,"slice":{"hAlign":"middle"}})", "ERR unknown variant `middle`, expected one of `default`, `left`, `center`, `right`"},
  });
}

// A key written twice in one object stays twice in the tree: a record refuses a field given twice
// (the tag of the node content union included); keys that name no field, and generic values, do not.
TEST(ReadNode, RepeatedKeys) {
  // The rule is checked on both forms because a duplicate can only be refused if the parsed input
  // still holds both entries. A parser that merged keys early would make these rows read
  // successfully.
  const auto T = In::Tree, B = In::Buffered;
  // The closing brace is missing on purpose. A row adds further members and then closes the node
  // itself, so the number of braces at the end of a row depends on how deep its last member sits.
  const std::string node = R"({"id":1,"kind":)" + kGroup;
  // This leaves four things open after the fill's paint: the layer, the items list, the appearance
  // and the node. The row that uses it therefore ends in }]}} after its two opacities.
  const std::string fill = R"(,"appearance":{"items":[{"kind":"fill","paint":{"type":"none"})";
  // The check is on the key alone, so two equal names "a" are refused like two different ids. It
  // applies at each depth tried here: the node, its attributes, a fill layer, the mask and the tag
  // of the content. The generic `trace` value instead keeps the first key's place with the last
  // value, so a:1, b:2, a:3 is written as {"a":3,"b":2}.
  read_cases::run({
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1,"id":2,"kind":)" + kGroup + "}", "ERR duplicate field `id`"},
      {"NodeWire", as<nd::NodeWire>(), B, node + R"(,"name":"a","name":"a"})", "ERR duplicate field `name`"},
      {"NodeWire", as<nd::NodeWire>(), T, node + R"(,"attrs":{"note":"a","note":"b"}})", "ERR duplicate field `note`"},
      {"NodeWire", as<nd::NodeWire>(), T, node + fill + R"(,"opacity":1,"opacity":0.5}]}})", "ERR duplicate field `opacity`"},
      {"NodeWire", as<nd::NodeWire>(), T, node + R"(,"mask":{"art":)" + node + R"(},"clip":true,"clip":true}})",
       "ERR duplicate field `clip`"},
      {"NodeWire", as<nd::NodeWire>(), T, R"({"id":1,"kind":{"type":"group","type":"path","children":[]}})",
       "ERR duplicate field `type`"},
      {"NodeWire", pick<nd::NodeWire>("visible"), T, node + R"(,"extra":1,"extra":{"x":[2]}})", "true"},
      {"NodeWire", pick<nd::NodeWire>("trace"), T, node + R"(,"trace":{"a":1,"b":2,"a":3}})", R"({"a":3,"b":2})"},
  });
}

// The opacity mask: flags only as booleans, the art required in both forms.
TEST(ReadNode, OpacityMask) {
  const auto T = In::Tree, B = In::Buffered;
  // The same open prefix is used twice in a row, once as the node that owns the mask and once as
  // the art inside it. Each use needs a closing brace of its own.
  const std::string node = R"({"id":1,"kind":)" + kGroup;
  // By position a mask is art, clip, invert, disabled, linked. The array with the art, false and
  // true therefore sets clip to false and invert to true, leaves disabled at false and leaves
  // linked at its default, true. The art is read as a full node, so {"id":2} fails for want of
  // `kind`. A flag given as null is an error and does not fall back to the default.
  read_cases::run({
      {"NodeWire", as<nd::NodeWire>(), T, node + R"(,"mask":{"art":)" + node + R"(},"invert":1}})",
       "ERR invalid type: integer `1`, expected a boolean"},
      {"NodeWire", as<nd::NodeWire>(), B, node + R"(,"mask":{"art":)" + node + R"(},"invert":null}})",
       "ERR invalid type: null, expected a boolean"},
      {"NodeWire", as<nd::NodeWire>(), T, node + R"(,"mask":[]})",
       "ERR invalid length 0, expected struct OpacityMask with 5 elements"},
      {"NodeWire", as<nd::NodeWire>(), T, node + R"(,"mask":{"clip":true,"invert":true,"disabled":true,"linked":true}})",
       "ERR missing field `art`"},
      {"NodeWire", as<nd::NodeWire>(), T, node + R"(,"mask":{"art":{"id":2}}})", "ERR missing field `kind`"},
      {"NodeWire", as<nd::NodeWire>(), T, node + R"(,"mask":"a"})", R"(ERR invalid type: string "a", expected struct OpacityMask)"},
      {"NodeWire", pick<nd::NodeWire>("mask.invert"), T, node + R"(,"mask":[)" + node + R"(},false,true]})", "true"},
      {"NodeWire", pick<nd::NodeWire>("mask.clip"), T, node + R"(,"mask":[)" + node + R"(},false,true]})", "false"},
      {"NodeWire", pick<nd::NodeWire>("mask.linked"), T, node + R"(,"mask":[)" + node + R"(},false,true]})", "true"},
  });
}

// A knockout may be given as text or as a boolean, and it is stored as one of three settings. Text
// has white space cut from both ends and is matched without regard to case, so " ON " reads as
// "on". The boolean false maps to "neutral" and not to "off", which is easy to get wrong when this
// reader is changed.
TEST(ReadNode, KnockoutSetting) {
  const auto T = In::Tree, B = In::Buffered;
  // The value is pasted in as raw JSON, which lets the rows try numbers, null and objects as well
  // as text. A row that wants a string has to supply the quotes itself.
  auto k = [](const std::string& v) { return R"({"id":1,"kind":{"type":"group","children":[]},"knockout":)" + v + "}"; };
  read_cases::run({
      {"knockout", pick<nd::NodeWire>("knockout"), T, k(R"(" ON ")"), R"("on")"},
      {"knockout", pick<nd::NodeWire>("knockout"), T, k("true"), R"("on")"},
      {"knockout", pick<nd::NodeWire>("knockout"), T, k("false"), R"("neutral")"},
      {"knockout", pick<nd::NodeWire>("knockout"), B, k(R"("Neutral")"), R"("neutral")"},
      {"knockout", pick<nd::NodeWire>("knockout"), T, k(R"("  off\t")"), R"("off")"},
      // Unicode White_Space: no-break space, em space, ideographic space, next line.
      {"knockout", pick<nd::NodeWire>("knockout"), T, k("\"\\u00a0Off\\u2003\\u3000\\u0085\""), R"("off")"},
      {"knockout", pick<nd::NodeWire>("knockout"), T, k(R"("maybe")"), R"(ERR invalid knockout "maybe")"},
      {"knockout", pick<nd::NodeWire>("knockout"), T, k(R"("of")"), R"(ERR invalid knockout "of")"},
      {"knockout", pick<nd::NodeWire>("knockout"), T, k(R"("on off")"), R"(ERR invalid knockout "on off")"},
      {"knockout", pick<nd::NodeWire>("knockout"), T, k("1"), "ERR invalid knockout 1"},
      {"knockout", pick<nd::NodeWire>("knockout"), T, k("null"), "ERR invalid knockout null"},
      {"knockout", pick<nd::NodeWire>("knockout"), T, k(R"({"on":1})"), R"(ERR invalid knockout {"on":1})"},
      // A zero-width space is not white space.
      {"knockout", pick<nd::NodeWire>("knockout"), T, k("\"on\\u200b\""), "ERR invalid knockout \"on\xE2\x80\x8B\""},
  });
  // The node tree's own lookup follows the same rule.
  EXPECT_EQ(enum_code(tl::json::Value("\xC2\xA0OFF\xE3\x80\x80")), 1);
}

// The content of a node is one of twelve bodies chosen by `type`, and its members sit beside the
// tag in the same object. The tag is settled before any body is judged: {"children":5} reports the
// missing `type`, and with "type":"Group" the unknown variant is reported, not the 5. There is no
// array form at this level, although the unions inside the bodies have one.
TEST(ReadNode, NodeContentUnion) {
  const auto T = In::Tree, B = In::Buffered;
  // The variants are listed in the message in a fixed order, so adding or reordering a kind
  // changes this text. Names are lower case and compared exactly, which is why "Group" is unknown.
  const std::string kinds =
      "expected one of `layer`, `group`, `path`, `compound`, `text`, `image`, `symbolinstance`, `blend`, "
      "`envelope`, `mesh`, `repeat`, `placeddocument`";
  // Three rows want this dump: the tag first, the tag last, and the tag with members that belong
  // to other kinds. In the last of these "spec":5 is ignored, since a group body has no such
  // member and the value is not checked.
  const std::string group = R"({"type":"group","children":[],"clip":false})";
  // The shape is given as the number 3, which stands for the fourth variant, `line`, when variants
  // may be chosen by index. Whether that is allowed depends on how the bytes reach the reader, so
  // one text can both succeed and fail in the rows below.
  const std::string line_live = R"("live":{"shape":3,"a":[0,0],"b":[1,1]})";
  // With Buffered input and `type` first, the index 3 reads as "line". With `type` last the same
  // member was set aside as a tree, and the index is refused, as it is for Tree input. Someone who
  // changes how members are held before the tag is found will see it in these three rows. The
  // number limits are exact too: 256 is one past what the u8 of `dim_images` holds.
  read_cases::run({
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"group","children":[]})", group},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"children":[],"type":"group"})", group},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"children":[]})", "ERR missing field `type`"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"children":5})", "ERR missing field `type`"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"children":5,"type":"Group"})", "ERR unknown variant `Group`, " + kinds},
      {"NodeKind", as<nd::NodeKind>(), B, R"({"type":1,"children":[]})", "ERR invalid type: integer `1`, expected a string"},
      {"NodeKind", as<nd::NodeKind>(), T, R"(["group",[]])", "ERR invalid type: sequence, expected an object kind (a map with `type`)"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"group"})", "ERR missing field `children`"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"group","children":[],"rule":"EvenOdd","spec":5})", group},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"group","children":[{"id":2}]})", "ERR missing field `kind`"},
      // Members after "type" are read from the union's own input, those before it as value trees.
      {"NodeKind", pick<nd::NodeKind>("live.shape"), B, R"({"type":"path","path":{"subpaths":[]},)" + line_live + "}", R"("line")"},
      {"NodeKind", as<nd::NodeKind>(), B, R"({"path":{"subpaths":[]},)" + line_live + R"(,"type":"path"})",
       "ERR invalid type: integer `3`, expected variant identifier"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"path","path":{"subpaths":[]},)" + line_live + "}",
       "ERR invalid type: integer `3`, expected variant identifier"},
      // Layer.
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"layer","color":{"Preset":0},"children":[]})",
       R"({"type":"layer","color":{"Preset":0},"template":false,"printable":true,"children":[],"clip":false,"preview":true,"dim_images":null})"},
      {"NodeKind", pick<nd::NodeKind>("dim_images"), T, R"({"type":"layer","color":{"Preset":0},"children":[],"dim_images":null})", "null"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"layer","color":{"Preset":0},"children":[],"dim_images":256})", "ERR invalid value: integer `256`, expected u8"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"layer","children":[]})", "ERR missing field `color`"},
      // Path, compound, symbol.
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"path","path":{"subpaths":[]},"live":null})",
       R"({"type":"path","path":{"subpaths":[]},"rule":"NonZero","live":null,"clipping":false,"guide":false})"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"compound","children":[],"rule":"EvenOdd"})", R"({"type":"compound","children":[],"rule":"EvenOdd"})"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"symbolinstance","symbol":"s"})", "ERR missing field `xf`"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"symbolinstance","symbol":1,"xf":[1,0,0,1,0,0]})", "ERR invalid type: integer `1`, expected a string"},
      // Blend, envelope, mesh.
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"blend","children":[],"spec":{}})",
       R"({"type":"blend","children":[],"spec":{"spacing":"smoothColor","orientation":"alignToPage","spine":null,"keyAnchors":[],"starts":[]}})"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"envelope","content":[],"kind":{"type":"warp","style":"arc"}})",
       R"({"type":"envelope","content":[],"kind":{"type":"warp","style":"arc","bend":0.0,"h":0.0,"v":0.0,"horizontal":true},"fidelity":50.0,"editing":false,"options":{"antiAlias":true,"preserveShape":"clippingMask","distortAppearance":false,"distortLinearGradients":false,"distortPatternFills":false},"frame":[1.0,0.0,0.0,1.0,0.0,0.0]})"},
      {"NodeKind", pick<nd::NodeKind>("fidelity"), T, R"({"type":"envelope","content":[],"kind":["topObject",[[]]],"fidelity":75})", "75.0"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"envelope","kind":{"type":"warp","style":"arc"}})", "ERR missing field `content`"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"mesh","rows":2,"cols":2})", "ERR missing field `points`"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"mesh","rows":2.0,"cols":2,"points":[]})", "ERR invalid type: floating point `2.0`, expected u32"},
      // Repeat.
      {"NodeKind", as<nd::NodeKind>(), T, R"({"source":[],"type":"repeat"})", "ERR missing field `kind`"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"repeat","kind":{"type":"mirror","angle":90,"center":[5,0]},"source":null})", "ERR invalid type: null, expected a sequence"},
      {"NodeKind", as<nd::NodeKind>(), T, R"({"type":"repeat","kind":["mirror",90,{"x":5,"y":0}],"source":[]})",
       R"({"type":"repeat","kind":{"type":"mirror","angle":90.0,"center":{"x":5.0,"y":0.0}},"source":[]})"},
  });
}

// These unions carry their own tag, `shape` for live shapes and `type` for the others, and read
// from an object or from an array whose first element is the tag. Lengths in array errors leave
// the tag out: ["rectangle",10,5,radii,kinds] is reported as length 4, the position at which `xf`
// is missing from the body.
TEST(ReadNode, LiveShapesEnvelopesRepeats) {
  // An integer tag is taken as a variant index only from Buffered input; from Tree it is an
  // invalid type. Once inside a body the content is buffered for both, so "gridType":{"type":4}
  // reads as "hexByRow" even in a Tree row, and an index of 5 is refused as out of range and not
  // as a wrong type.
  const auto T = In::Tree, B = In::Buffered;
  // A fixed list fails in two ways: three radii give "expected an array of length 4" and five give
  // "expected 4 elements in sequence". A polygon's sides pass two checks, first u32, which stops
  // -3, then the limit of 10000, which stops 4000000000 although it fits in 32 bits. An absent
  // `kinds` becomes four "round" entries for a rectangle but an empty list for a path.
  read_cases::run({
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":"ellipse","w":10,"h":5,"pie":[0,90],"xf":[1,0,0,1,0,0]})",
       R"({"shape":"ellipse","w":10.0,"h":5.0,"pie":[0.0,90.0],"xf":[1.0,0.0,0.0,1.0,0.0,0.0]})"},
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":"ellipse","w":10,"h":5,"xf":[1,0,0,1,0,0]})", "ERR missing field `pie`"},
      {"LiveShape", pick<nd::LiveShape>("kinds"), T, R"({"w":10,"shape":"rectangle","h":5,"radii":[0,0,0,0],"xf":[1,0,0,1,0,0]})", R"(["round","round","round","round"])"},
      {"LiveShape", as<nd::LiveShape>(), T, R"(["rectangle",10,5,[0,0,0,0],["round","round","round","round"]])",
       "ERR invalid length 4, expected struct variant LiveShape::Rectangle with 5 elements"},
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":"Rectangle"})",
       "ERR unknown variant `Rectangle`, expected one of `rectangle`, `ellipse`, `polygon`, `line`, `path`"},
      {"LiveShape", as<nd::LiveShape>(), B, R"({"shape":5})", "ERR invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":5})", "ERR invalid type: integer `5`, expected variant identifier"},
      {"LiveShape", as<nd::LiveShape>(), T, R"(["path",{"subpaths":[]}])", R"({"shape":"path","base":{"subpaths":[]},"radii":[],"kinds":[]})"},
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":"rectangle","w":1,"h":1,"radii":[0,0,0],"xf":[1,0,0,1,0,0]})", "ERR invalid length 3, expected an array of length 4"},
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":"ellipse","w":1,"h":1,"pie":[0,90,1],"xf":[1,0,0,1,0,0]})", "ERR invalid length 3, expected 2 elements in sequence"},
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":"polygon","radius":5,"sides":6.0,"xf":[1,0,0,1,0,0]})", "ERR invalid type: floating point `6.0`, expected u32"},
      {"LiveShape", pick<nd::LiveShape>("sides"), T, R"({"shape":"polygon","radius":5,"sides":6,"xf":[1,0,0,1,0,0]})", "6"},
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":"polygon","radius":5,"sides":4000000000,"xf":[1,0,0,1,0,0]})",
       "ERR invalid value: integer `4000000000`, expected a side count of at most 10000"},
      {"LiveShape", as<nd::LiveShape>(), T, R"("rectangle")", R"(ERR invalid type: string "rectangle", expected internally tagged enum LiveShape)"},
      {"LiveShape", as<nd::LiveShape>(), T, R"(["line",[0,0],[10,10]])", R"({"shape":"line","a":{"x":0.0,"y":0.0},"b":{"x":10.0,"y":10.0}})"},
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":"line","a":[0,0]})", "ERR missing field `b`"},
      {"LiveShape", as<nd::LiveShape>(), T, R"(["line",[0,0]])", "ERR invalid length 1, expected struct variant LiveShape::Line with 2 elements"},
      {"LiveShape", as<nd::LiveShape>(), T, R"(["line",[0,0],[1,1],[2,2]])", "ERR invalid length 3, expected 2 elements in sequence"},
      {"LiveShape", as<nd::LiveShape>(), T, R"(["path"])", "ERR invalid length 0, expected struct variant LiveShape::Path with 3 elements"},
      {"LiveShape", as<nd::LiveShape>(), T, R"(["path",{"subpaths":[]},["round"]])", R"(ERR invalid type: string "round", expected f64)"},
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":"ellipse","w":1,"h":1,"pie":5,"xf":[1,0,0,1,0,0]})", "ERR invalid type: integer `5`, expected a tuple of size 2"},
      {"LiveShape", pick<nd::LiveShape>("kinds"), T, R"({"shape":"rectangle","w":1,"h":1,"radii":[0,0,0,0],"kinds":["invertedRound","invertedRound","invertedRound","invertedRound"],"xf":[1,0,0,1,0,0]})",
       R"(["invertedRound","invertedRound","invertedRound","invertedRound"])"},
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":"rectangle","w":1,"h":1,"radii":[0,0,0,0,0],"xf":[1,0,0,1,0,0]})", "ERR invalid length 5, expected 4 elements in sequence"},
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":"rectangle","h":1,"radii":[0,0,0,0]})", "ERR missing field `w`"},
      {"LiveShape", as<nd::LiveShape>(), T, R"(["rectangle",1,1,[0,0,0,0],["round","round","round","round"],[1,0,0,1,0,0],1])", "ERR invalid length 6, expected 5 elements in sequence"},
      {"LiveShape", as<nd::LiveShape>(), T, R"(["polygon",5,6])", "ERR invalid length 2, expected struct variant LiveShape::Polygon with 5 elements"},
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":"polygon","radius":5,"sides":-3,"xf":[1,0,0,1,0,0]})", "ERR invalid value: integer `-3`, expected u32"},
      {"LiveShape", as<nd::LiveShape>(), T, R"({"shape":"polygon","radius":5,"sides":6,"xf":[1,0,0,1,0,0],"radii":{}})", "ERR invalid type: map, expected a sequence"},
      {"LiveShape", as<nd::LiveShape>(), T, R"(["polygon",5,6,[1,0,0,1,0,0],["round"]])", R"(ERR invalid type: string "round", expected f64)"},
      // Envelope kinds.
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"({"type":"warp","style":"Arc"})", R"({"type":"warp","style":"Arc","bend":0.0,"h":0.0,"v":0.0,"horizontal":true})"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"({"type":"mesh","rows":1,"cols":1,"points":[[0,0],[1,0],[0,1],[1,1]]})",
       R"({"type":"mesh","rows":1,"cols":1,"points":[{"x":0.0,"y":0.0},{"x":1.0,"y":0.0},{"x":0.0,"y":1.0},{"x":1.0,"y":1.0}],"handles":[]})"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"({"type":"mesh","rows":1,"cols":1,"points":[[0,0]],"handles":[[[0,0],[0,0],[0,0]]]})", "ERR invalid length 3, expected an array of length 4"},
      // Handle groups that are not one per point are kept as read, not dropped.
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"({"type":"mesh","rows":1,"cols":1,"points":[[0,0],[1,0],[0,1],[1,1]],"handles":[[[1,2],[0,0],[0,0],{"x":3,"y":4}]]})",
       R"({"type":"mesh","rows":1,"cols":1,"points":[{"x":0.0,"y":0.0},{"x":1.0,"y":0.0},{"x":0.0,"y":1.0},{"x":1.0,"y":1.0}],"handles":[[{"x":1.0,"y":2.0},{"x":0.0,"y":0.0},{"x":0.0,"y":0.0},{"x":3.0,"y":4.0}]]})"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"({"type":"mesh","rows":-1})", "ERR invalid value: integer `-1`, expected u32"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"(["warp"])", "ERR invalid length 0, expected struct variant EnvelopeKind::Warp with 5 elements"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"(["warp","flag",50])", R"({"type":"warp","style":"flag","bend":50.0,"h":0.0,"v":0.0,"horizontal":true})"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"(["warp","flag",0,0,0,true,1])", "ERR invalid length 6, expected 5 elements in sequence"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"({"type":"warp","bend":20})", "ERR missing field `style`"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"({"type":"warp","style":"arc","horizontal":1})", "ERR invalid type: integer `1`, expected a boolean"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"(["mesh",1,1])", "ERR invalid length 2, expected struct variant EnvelopeKind::Mesh with 4 elements"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"({"type":"mesh","rows":2.5})", "ERR invalid type: floating point `2.5`, expected u32"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"({"type":"topObject","extra":1})", "ERR missing field `path`"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), B, R"([3])", "ERR invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"EnvelopeOptions", as<nd::EnvelopeOptions>(), T, "[]",
       R"({"antiAlias":true,"preserveShape":"clippingMask","distortAppearance":false,"distortLinearGradients":false,"distortPatternFills":false})"},
      {"EnvelopeOptions", pick<nd::EnvelopeOptions>("preserveShape"), T, R"([false,"transparency"])", R"("transparency")"},
      // Repeat kinds.
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":"Radial"})", "ERR unknown variant `Radial`, expected one of `radial`, `grid`, `mirror`"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":"radial","instances":6,"radius":50,"center":[0,0]})",
       R"({"type":"radial","instances":6,"radius":50.0,"center":{"x":0.0,"y":0.0},"reverseOverlap":false,"startAngle":0.0,"endAngle":360.0})"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"(["radial",6,50])", "ERR invalid length 2, expected struct variant RepeatKind::Radial with 6 elements"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"(["radial",6,50,[0,0],false,0,360,1])", "ERR invalid length 7, expected 6 elements in sequence"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":"radial","radius":50,"center":[0,0]})", "ERR missing field `instances`"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":true})", "ERR invalid type: boolean `true`, expected variant identifier"},
      {"RepeatKind", as<nd::RepeatKind>(), T, "null", "ERR invalid type: null, expected internally tagged enum RepeatKind"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":"grid","hSpacing":10,"vSpacing":10})",
       R"({"type":"grid","hSpacing":10.0,"vSpacing":10.0,"rows":3,"cols":3,"gridType":{"type":"grid"},"flipRows":false,"flipCols":false})"},
      {"RepeatKind", pick<nd::RepeatKind>("gridType"), T, R"({"type":"grid","hSpacing":1,"vSpacing":1,"gridType":{"type":"brickByRow"}})", R"({"type":"brickByRow","offset":0.5})"},
      {"RepeatKind", pick<nd::RepeatKind>("gridType"), T, R"({"type":"grid","hSpacing":1,"vSpacing":1,"gridType":{"type":4,"offset":3}})", R"({"type":"hexByRow"})"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":"grid","hSpacing":1,"vSpacing":1,"gridType":{"type":5}})", "ERR invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":"grid","hSpacing":1,"vSpacing":1,"gridType":["brickByRow",0.25,1]})", "ERR invalid length 2, expected 1 element in sequence"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":"grid","hSpacing":1,"vSpacing":1,"gridType":null})", "ERR invalid type: null, expected internally tagged enum TileType"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":"mirror","angle":90})", "ERR missing field `center`"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"(["mirror",90,{"x":5,"y":0}])", R"({"type":"mirror","angle":90.0,"center":{"x":5.0,"y":0.0}})"},
      {"RepeatKind", pick<nd::RepeatKind>("startAngle"), T, R"(["radial",6,50,[0,0],true,90])", "90.0"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":"radial","instances":2.0,"radius":50,"center":[0,0]})", "ERR invalid type: floating point `2.0`, expected u32"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":"radial","instances":-1,"radius":50,"center":[0,0]})", "ERR invalid value: integer `-1`, expected u32"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":"radial","instances":6,"radius":50,"center":[0,0],"reverseOverlap":1})", "ERR invalid type: integer `1`, expected a boolean"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":"grid","hSpacing":10})", "ERR missing field `vSpacing`"},
      {"RepeatKind", pick<nd::RepeatKind>("gridType"), T, R"({"type":"grid","hSpacing":1,"vSpacing":1,"gridType":{"type":"brickByColumn","offset":0.25}})", R"({"type":"brickByColumn","offset":0.25})"},
      {"RepeatKind", as<nd::RepeatKind>(), T, R"({"type":"grid","hSpacing":1,"vSpacing":1,"gridType":"hexByRow"})", R"(ERR invalid type: string "hexByRow", expected internally tagged enum TileType)"},
      // Blend and mesh records.
      {"MeshPoint", as<nd::MeshPoint>(), T, R"([[1,2],{"model":"gray","k":0.5}])",
       R"({"p":{"x":1.0,"y":2.0},"color":{"model":"gray","k":0.5},"opacity":1.0,"handles":[{"x":0.0,"y":0.0},{"x":0.0,"y":0.0},{"x":0.0,"y":0.0},{"x":0.0,"y":0.0}]})"},
      {"MeshPoint", as<nd::MeshPoint>(), T, "[[1,2]]", "ERR invalid length 1, expected struct MeshPoint with 4 elements"},
      // An opacity past the float range narrows to infinity (dumped as 1e39, which reads back so).
      {"MeshPoint", as<nd::MeshPoint>(), B, R"({"p":[1,2],"color":{"model":"gray","k":0.5},"opacity":-1e39})",
       R"({"p":{"x":1.0,"y":2.0},"color":{"model":"gray","k":0.5},"opacity":-1e39,"handles":[{"x":0.0,"y":0.0},{"x":0.0,"y":0.0},{"x":0.0,"y":0.0},{"x":0.0,"y":0.0}]})"},
      {"MeshPoint", as<nd::MeshPoint>(), T, R"({"p":[1,2],"color":{"model":"gray","k":0.5},"handles":[[0,0],[1,1],[2,2]]})", "ERR invalid length 3, expected an array of length 4"},
      {"MeshPoint", as<nd::MeshPoint>(), T, R"({"p":[1,2],"color":{"model":"gray","k":0.5},"handles":null})", "ERR invalid type: null, expected an array of length 4"},
      {"BlendSpec", as<nd::BlendSpec>(), T, R"([{"steps":4},"alignToPath",null,[1],[null,2]])",
       R"({"spacing":{"steps":4},"orientation":"alignToPath","spine":null,"keyAnchors":[1],"starts":[null,2]})"},
  });
}

// Two kinds hold a link and treat it differently. An image may have no link, a null one, a bare
// path or a full record. A placed document must have the record. The rows set the two side by side
// so that a shared helper is not used to merge the rules.
TEST(ReadNode, ImagesPlacedDocumentsAndLinks) {
  const auto T = In::Tree, B = In::Buffered;
  // The object is left open so that each row can add its link or placement. The size is in whole
  // pixels and read as u32, so 640.0 is refused for `width`.
  const std::string image = R"({"type":"image","key":"k","width":640,"height":480,"xf":[1,0,0,1,0,0])";
  // Here the width is 612.5 and reads without error, because a placed document's size is floating
  // point. The same value in an image would be an invalid type.
  const std::string placed = R"({"type":"placeddocument","key":"k","width":612.5,"height":792,"xf":[1,0,0,1,0,0])";
  // This is what the bare string "a.pdf" becomes for an image: a record with the path set and the
  // other members null. The dump holds no trace of the short spelling, so reading it again takes
  // the record form.
  const std::string no_link = R"({"path":"a.pdf","relative":null,"modified":null,"size":null,"hash":null,"page":null})";
  // An image without a placement dumps this value, and so does the placed document. A placement
  // that gives just some members keeps the rest from here: {"clip":true} changes the flag and
  // leaves "bounds" and "center".
  const std::string center = R"({"preserve":"bounds","align":"center","clip":false})";
  // When an image's link fits neither the text nor the record form, the error names no member,
  // just that nothing matched. The placed document reads the record directly, so the same
  // {"page":1} says that `path` is missing. Overlong arrays report the full count: four placement
  // elements give length 4, with wording that depends on the input form. A `page` of 4294967296 is
  // 2 to the power 32, the first value u32 cannot hold.
  read_cases::run({
      {"image", pick<nd::NodeKind>("link"), T, image + R"(,"link":"a.pdf"})", no_link},
      {"image", pick<nd::NodeKind>("link"), T, image + R"(,"link":null})", "null"},
      {"image", pick<nd::NodeKind>("link"), T, image + "}", "null"},
      {"image", as<nd::NodeKind>(), T, image + R"(,"link":{"page":1}})", "ERR data did not match any variant of untagged enum Repr"},
      {"image", as<nd::NodeKind>(), B, image + R"(,"link":42})", "ERR data did not match any variant of untagged enum Repr"},
      {"image", pick<nd::NodeKind>("link"), T, image + R"(,"link":["a.pdf",null,17,20]})",
       R"({"path":"a.pdf","relative":null,"modified":17,"size":20,"hash":null,"page":null})"},
      {"image", pick<nd::NodeKind>("placement"), T, image + "}", center},
      {"image", pick<nd::NodeKind>("placement"), T, image + R"(,"placement":{"clip":true,"offset":3}})", R"({"preserve":"bounds","align":"center","clip":true})"},
      {"image", pick<nd::NodeKind>("placement"), T, image + R"(,"placement":["fill","topLeft"]})", R"({"preserve":"fill","align":"topLeft","clip":false})"},
      {"image", as<nd::NodeKind>(), T, image + R"(,"placement":["fill","topLeft",true,1]})", "ERR invalid length 4, expected fewer elements in array"},
      {"image", as<nd::NodeKind>(), B, image + R"(,"placement":["fill","topLeft",true,1]})", "ERR invalid length 4, expected 3 elements in sequence"},
      {"image", as<nd::NodeKind>(), T, image + R"(,"placement":{"align":"Center"}})",
       "ERR unknown variant `Center`, expected one of `topLeft`, `top`, `topRight`, `left`, `center`, `right`, `bottomLeft`, `bottom`, `bottomRight`"},
      {"image", as<nd::NodeKind>(), T, R"({"type":"image","key":"k","width":640.0,"height":480,"xf":[1,0,0,1,0,0]})", "ERR invalid type: floating point `640.0`, expected u32"},
      {"image", as<nd::NodeKind>(), T, R"({"type":"image","key":"k","width":640,"height":480,"xf":[1,0,0,1,0]})", "ERR invalid length 5, expected an array of length 6"},
      {"image", as<nd::NodeKind>(), T, R"({"type":"image","xf":{}})", "ERR invalid type: map, expected an array of length 6"},
      {"placed", as<nd::NodeKind>(), T, placed + R"(,"link":{"page":1}})", "ERR missing field `path`"},
      {"placed", as<nd::NodeKind>(), T, placed + "}", "ERR missing field `link`"},
      {"placed", as<nd::NodeKind>(), T, placed + R"(,"link":null})", "ERR invalid type: null, expected struct LinkInfo"},
      {"placed", as<nd::NodeKind>(), T, placed + R"(,"link":"a.pdf"})", R"(ERR invalid type: string "a.pdf", expected struct LinkInfo)"},
      {"placed", as<nd::NodeKind>(), T, placed + R"(,"link":["a.pdf"],"bounding":1})", "ERR invalid type: integer `1`, expected a boolean"},
      {"placed", as<nd::NodeKind>(), T, placed + R"(,"link":["a.pdf",null,1,2,null,3]})",
       R"({"type":"placeddocument","link":{"path":"a.pdf","relative":null,"modified":1,"size":2,"hash":null,"page":3},"key":"k","bounding":false,"width":612.5,"height":792.0,"xf":[1.0,0.0,0.0,1.0,0.0,0.0],"placement":)" + center + "}"},
      {"LinkInfo", as<nd::LinkInfo>(), T, "[]", "ERR invalid length 0, expected struct LinkInfo with 6 elements"},
      {"LinkInfo", as<nd::LinkInfo>(), T, R"(["a",null,null,null,null,null,7])", "ERR invalid length 7, expected fewer elements in array"},
      {"LinkInfo", as<nd::LinkInfo>(), B, R"(["a",null,null,null,null,null,7])", "ERR invalid length 7, expected 6 elements in sequence"},
      {"LinkInfo", as<nd::LinkInfo>(), T, R"({"path":"a","page":-1})", "ERR invalid value: integer `-1`, expected u32"},
      {"LinkInfo", as<nd::LinkInfo>(), T, R"({"path":"a","modified":1.5})", "ERR invalid type: floating point `1.5`, expected u64"},
      {"LinkInfo", as<nd::LinkInfo>(), T, R"({"path":"a","page":4294967296})", "ERR invalid value: integer `4294967296`, expected u32"},
  });
}

// The shaper records refer to shapes by unsigned index, and both -1 and 1.0 are refused for one.
// The first is an invalid value and the second an invalid type, so a whole number written with a
// fraction is never rounded into an index.
TEST(ReadNode, ShaperRecords) {
  const auto T = In::Tree;
  // A complete face selector, kept as one text because it is the first element of the array rows
  // and the `selector` member of the object rows. The anchor is given as a pair and comes back as
  // an object with x and y.
  const std::string sel = R"({"sources":[1],"anchor":[0,0]})";
  // Optional members behave differently in the two forms. An object may leave out `merge` and gets
  // null, but the array form has to spell out all six elements, nulls included: stopping after the
  // two flags reports length 3. An edge's `sides` is exactly two lists, either of which may be
  // empty. In the blend record `starts` admits null entries while `keyAnchors` does not.
  read_cases::run({
      {"ShaperSpec", as<nd::ShaperSpec>(), T, "[[],[]]", R"({"faces":[],"edges":[]})"},
      {"ShaperSpec", as<nd::ShaperSpec>(), T, "[[]]", "ERR invalid length 1, expected struct ShaperSpec with 2 elements"},
      {"ShaperSpec", as<nd::ShaperSpec>(), T, R"({"faces":[]})", "ERR missing field `edges`"},
      {"FaceEdit", as<nd::FaceEdit>(), T, "[" + sel + ",false,false,null,null,null]",
       R"({"selector":{"sources":[1],"anchor":{"x":0.0,"y":0.0}},"erase":false,"erase_edges":false,"paint_source":null,"merge":null,"paint":null})"},
      {"FaceEdit", as<nd::FaceEdit>(), T, "[" + sel + ",false,false]", "ERR invalid length 3, expected struct FaceEdit with 6 elements"},
      {"FaceEdit", as<nd::FaceEdit>(), T, "[" + sel + ",false,false,null,null,null,1]", "ERR invalid length 7, expected fewer elements in array"},
      {"FaceEdit", pick<nd::FaceEdit>("merge"), T, R"({"selector":)" + sel + R"(,"erase":true,"erase_edges":false})", "null"},
      {"FaceEdit", as<nd::FaceEdit>(), T, R"({"selector":null,"erase":true,"erase_edges":false})", "ERR invalid type: null, expected struct FaceSelector"},
      {"FaceEdit", as<nd::FaceEdit>(), T, R"({"selector":)" + sel + R"(,"erase":true,"erase_edges":false,"merge":-1})", "ERR invalid value: integer `-1`, expected u64"},
      {"EdgeEdit", pick<nd::EdgeEdit>("sides"), T, R"({"source":0,"sides":[[1,2],[]],"anchor":[0,0],"erase":false})", "[[1,2],[]]"},
      {"EdgeEdit", as<nd::EdgeEdit>(), T, R"({"source":0,"sides":[[1,2]],"anchor":[0,0],"erase":false})", "ERR invalid length 1, expected an array of length 2"},
      {"EdgeEdit", as<nd::EdgeEdit>(), T, R"({"source":0,"sides":[[1],[2],[3]],"anchor":[0,0],"erase":false})", "ERR invalid length 3, expected fewer elements in array"},
      {"EdgeEdit", as<nd::EdgeEdit>(), T, R"({"source":0,"sides":{},"anchor":[0,0],"erase":false})", "ERR invalid type: map, expected an array of length 2"},
      {"EdgeEdit", as<nd::EdgeEdit>(), T, R"({"source":3.0})", "ERR invalid type: floating point `3.0`, expected usize"},
      {"EdgeEdit", as<nd::EdgeEdit>(), T, R"({"source":1})", "ERR missing field `sides`"},
      {"FaceSelector", as<nd::FaceSelector>(), T, R"({"sources":[-1],"anchor":[0,0]})",
       "ERR invalid value: integer `-1`, expected usize"},
      {"FaceSelector", as<nd::FaceSelector>(), T, R"({"sources":[1.0],"anchor":[0,0]})",
       "ERR invalid type: floating point `1.0`, expected usize"},
      {"FaceSelector", as<nd::FaceSelector>(), T, R"({"sources":{},"anchor":[0,0]})",
       "ERR invalid type: map, expected a sequence"},
      {"BlendSpec", pick<nd::BlendSpec>("starts"), In::Buffered, R"({"starts":[0,null,4]})", "[0,null,4]"},
      {"BlendSpec", as<nd::BlendSpec>(), In::Buffered, R"({"keyAnchors":[0,null]})", "ERR invalid type: null, expected u32"},
  });
}

// The chart record is large and each member has a default, so the test takes the dump of {} as its
// base and derives the other wanted texts from it. Rows that name a member then pin single
// defaults, since the base alone would not show that a default had changed.
TEST(ReadNode, ChartDescription) {
  const auto T = In::Tree, B = In::Buffered;
  // The reader is called directly here, outside the table, because its result is needed to build
  // later rows. If it failed, this would hold an error line and the edits and the parse below
  // would have nothing valid to work on.
  std::string all_defaults = as<nd::GraphSpec>()(T, "{}");
  std::string pie = all_defaults;
  // The text replaced is 15 characters long: 6 for "kind" with its quotes, 1 for the colon and 8
  // for "column" with its quotes. Were the default kind to change, find would return npos and
  // replace would throw, so the test stops here and does not compare a wrong text.
  pie.replace(pie.find(R"("kind":"column")"), 15, R"("kind":"pie")");
  // The parsed dump keeps its members in written order, and that order is also the positional
  // order of the array form. The loops below rely on both to turn members into array elements by
  // index.
  const auto defaults = tl::json::parse(all_defaults);
  // The name counts the elements: the record's 45 in their default values and one more. The values
  // are valid at their positions, so the only thing wrong with the array is its length.
  std::string forty_six = "[";
  for (std::size_t i = 0; i < 45; ++i) forty_six += (i ? "," : "") + tl::json::write(defaults->as_object()->at(i).value);
  // The extra null is element 46. The error is about the count and not about the null, and it
  // differs by form: "expected fewer elements in array" from Tree and "expected 45 elements in
  // sequence" from Buffered.
  forty_six += ",null]";
  // `rows` is a nested list of numbers that defaults to [[1.0]], so an explicit [] is kept as an
  // empty list and not replaced by the default. Some lists admit null entries, such as
  // `seriesKinds` and `seriesMarkers`, while a null inside `rows` is an invalid f64. Each entry of
  // `blanks` is a pair of exactly two. Unknown members such as `title` are skipped whatever their
  // value.
  read_cases::run({
      {"GraphSpec", as<nd::GraphSpec>(), T, "[]", all_defaults},
      {"GraphSpec", as<nd::GraphSpec>(), T, R"([[],"pie"])", pie},
      {"GraphSpec", as<nd::GraphSpec>(), T, R"(["pie"])", R"(ERR invalid type: string "pie", expected a sequence)"},
      {"GraphSpec", pick<nd::GraphSpec>("rect"), T, "{}", R"({"x0":0.0,"y0":0.0,"x1":200.0,"y1":150.0})"},
      {"GraphSpec", pick<nd::GraphSpec>("rows"), T, "{}", "[[1.0]]"},
      {"GraphSpec", pick<nd::GraphSpec>("edgeToEdge"), T, R"({"edgeToEdge":false})", "false"},
      {"GraphSpec", pick<nd::GraphSpec>("edgeToEdge"), T, R"({"EdgeToEdge":false})", "true"},
      {"GraphSpec", pick<nd::GraphSpec>("seriesKinds"), T, R"({"seriesKinds":[null,"line"],"title":{"a":[1]}})", R"([null,"line"])"},
      {"GraphSpec", pick<nd::GraphSpec>("seriesMarkers"), T, R"({"seriesMarkers":[null]})", "[null]"},
      {"GraphSpec", pick<nd::GraphSpec>("blanks"), T, R"({"blanks":[[0,1]]})", "[[0,1]]"},
      {"GraphSpec", as<nd::GraphSpec>(), T, R"({"blanks":[[0]]})", "ERR invalid length 1, expected an array of length 2"},
      {"GraphSpec", as<nd::GraphSpec>(), T, R"({"blanks":[[0,1,2]]})", "ERR invalid length 3, expected fewer elements in array"},
      {"GraphSpec", as<nd::GraphSpec>(), T, R"({"blanks":[5]})", "ERR invalid type: integer `5`, expected an array of length 2"},
      {"GraphSpec", pick<nd::GraphSpec>("axisMin"), T, R"({"axisMin":null})", "null"},
      {"GraphSpec", as<nd::GraphSpec>(), T, R"({"ticks":2.0})", "ERR invalid type: floating point `2.0`, expected usize"},
      {"GraphSpec", as<nd::GraphSpec>(), T, R"({"ticks":-1})", "ERR invalid value: integer `-1`, expected usize"},
      {"GraphSpec", as<nd::GraphSpec>(), T, R"({"rect":null})", "ERR invalid type: null, expected struct Rect"},
      {"GraphSpec", as<nd::GraphSpec>(), T, R"({"labelStyles":null})", "ERR invalid type: null, expected struct LabelStyles"},
      {"GraphSpec", pick<nd::GraphSpec>("labelStyles"), T, R"({"labelStyles":{"legend":null}})", R"({"values":null,"categories":null,"legend":null})"},
      {"GraphSpec", pick<nd::GraphSpec>("labelStyles.legend.font_family"), T, R"({"labelStyles":[null,null,)" + kStyle + "]}", R"("Inter")"},
      {"GraphSpec", pick<nd::GraphSpec>("seriesPaints"), T, R"({"seriesPaints":[[null,null,2]]})", R"([{"fill":null,"stroke":null,"strokeWidth":2.0}])"},
      {"GraphSpec", as<nd::GraphSpec>(), T, forty_six, "ERR invalid length 46, expected fewer elements in array"},
      {"GraphSpec", as<nd::GraphSpec>(), B, forty_six, "ERR invalid length 46, expected 45 elements in sequence"},
      {"GraphSpec", as<nd::GraphSpec>(), T, "5", "ERR invalid type: integer `5`, expected struct GraphSpec"},
      {"GraphSpec", pick<nd::GraphSpec>("rows"), B, R"({"rows":[]})", "[]"},
      {"GraphSpec", pick<nd::GraphSpec>("kind"), B, R"({"Kind":"bar"})", R"("column")"},
      {"GraphSpec", as<nd::GraphSpec>(), B, R"({"kind":"Pie"})",
       "ERR unknown variant `Pie`, expected one of `column`, `stackedColumn`, `bar`, `stackedBar`, `line`, `area`, "
       "`scatter`, `pie`, `radar`"},
      {"GraphSpec", as<nd::GraphSpec>(), B, R"({"legend":1})", "ERR invalid type: integer `1`, expected a boolean"},
      {"GraphSpec", as<nd::GraphSpec>(), B, R"({"rows":[[1,null]]})", "ERR invalid type: null, expected f64"},
      {"GraphSpec", as<nd::GraphSpec>(), B, R"({"blanks":[[1,2,3]]})", "ERR invalid length 3, expected 2 elements in sequence"},
      {"GraphSpec", as<nd::GraphSpec>(), B, R"({"rightSeries":[1.0]})", "ERR invalid type: floating point `1.0`, expected usize"},
      {"GraphSpec", as<nd::GraphSpec>(), B, R"({"prefix":3})", "ERR invalid type: integer `3`, expected a string"},
      {"GraphSpec", as<nd::GraphSpec>(), B, R"({"series":null})", "ERR invalid type: null, expected a sequence"},
      {"GraphSpec", as<nd::GraphSpec>(), B, R"({"valueAxis":2})", "ERR invalid type: integer `2`, expected string or map"},
  });
  // Forty-three elements leave edgeToEdge true and no placed rectangle.
  std::string forty_three = "[";
  // Positions 0 to 42 are filled with their defaults and the last two of the 45 are left off, so
  // the reader has to supply those itself.
  for (std::size_t i = 0; i < 43; ++i) forty_three += (i ? "," : "") + tl::json::write(defaults->as_object()->at(i).value);
  forty_three += "]";
  // The comparison is with JSON text, so "true" and "null" are dumps and not values. These two
  // calls sit after the table because their input is built after it.
  EXPECT_EQ(pick<nd::GraphSpec>("edgeToEdge")(T, forty_three), "true");
  EXPECT_EQ(pick<nd::GraphSpec>("placed")(T, forty_three), "null");
}

// Covers the styles, paragraph records, runs and text kinds on their own, then the text body that
// joins them. Most members have defaults, so many of the wanted dumps are long and spell out the
// whole record. A new member with a default has to be added to each of them.
TEST(ReadNode, TextRecords) {
  const auto T = In::Tree, B = In::Buffered;
  // Twelve elements are the shortest array a character style takes, because `fill`, at position
  // 11, is the last member without a default. The required ones before it are at 0 and 3. So
  // ["Inter"] reports length 3, where `size` is wanted, and four elements report 11.
  std::string twelve = R"(["Inter","Regular",null,12,null,0,null,0,100,100,0,{"type":"none"}])";
  // An open text body with its required members: the kind, the transform and the runs, which may
  // be empty. Rows add one member and the closing brace, so an error they get belongs to that
  // member.
  const std::string point_text = R"({"type":"text","kind":{"kind":"point"},"xf":[1,0,0,1,0,0],"runs":[])";
  // `justify_auto` wins over `justify` when both are given: "Center" with the flag set is written
  // as "Auto". An alignment character must be exactly one character, so "ab" is refused. A wrap
  // shape is read from an object only and looks for `path` before it checks the offset, so
  // {"offset":"x"} reports the missing path. The count 18446744073709551615 is the largest 64-bit
  // value and comes back digit for digit, which it would not after a trip through a double.
  read_cases::run({
      {"CharStyle", as<CharStyle>(), T, R"({"font_family":"Inter","fill":{"type":"none"}})", "ERR missing field `size`"},
      {"CharStyle", as<CharStyle>(), T, R"(["Inter"])", "ERR invalid length 3, expected struct CharStyle with 30 elements"},
      {"CharStyle", as<CharStyle>(), T, R"(["Inter","Regular",null,12])", "ERR invalid length 11, expected struct CharStyle with 30 elements"},
      {"CharStyle", as<CharStyle>(), T, twelve,
       R"({"font_family":"Inter","font_style":"Regular","font_version":null,"size":12.0,"leading":null,"tracking":0.0,"kerning":null,"baseline_shift":0.0,"h_scale":100.0,"v_scale":100.0,"rotation":0.0,"fill":{"type":"none"},"stroke":{"type":"none"},"stroke_width":0.0,"underline":false,"strikethrough":false,"all_caps":false,"features":[],"style_name":null,"overprint_fill":false,"overprint_stroke":false,"stroke_cap":"Butt","stroke_join":"Miter","stroke_miter_limit":10.0,"stroke_dash":null,"position":{"kind":"normal"},"small_caps":null,"charAlign":"romanBaseline","proportionalMetrics":false,"digits":"default"})"},
      {"CharStyle", as<CharStyle>(), T, R"({"font_family":"Inter","size":1,"fill":{"type":"none"},"stroke_width":null})", "ERR invalid type: null, expected f64"},
      {"CharStyle", as<CharStyle>(), T, R"({"font_family":"Inter","size":1,"fill":{"type":"none"},"stroke":null})", "ERR invalid type: null, expected internally tagged enum Paint"},
      {"CharStyle", as<CharStyle>(), T, R"({"font_family":"Inter","size":1,"fill":{"type":"none"},"small_caps":true})", "ERR invalid type: boolean `true`, expected f64"},
      {"TabStop", as<TabStop>(), T, R"({"position":36})", R"({"position":36.0,"align":"left","leader":"","alignOn":"."})"},
      {"TabStop", as<TabStop>(), T, "[72]", R"({"position":72.0,"align":"left","leader":"","alignOn":"."})"},
      {"TabStop", as<TabStop>(), T, "[]", "ERR invalid length 0, expected struct TabStop with 4 elements"},
      {"TabStop", pick<TabStop>("alignOn"), T, R"([1,"decimal","",","])", R"(",")"},
      {"TabStop", pick<TabStop>("alignOn"), T, "{\"position\":1,\"alignOn\":\"\xE2\x82\xAC\"}", "\"\xE2\x82\xAC\""},
      {"TabStop", as<TabStop>(), T, R"({"position":1,"alignOn":"ab"})", R"(ERR invalid value: string "ab", expected a character)"},
      {"TabStop", as<TabStop>(), T, R"({"position":1,"alignOn":""})", R"(ERR invalid value: string "", expected a character)"},
      {"TabStop", as<TabStop>(), T, R"({"position":1,"alignOn":5})", "ERR invalid type: integer `5`, expected a character"},
      {"TabStop", as<TabStop>(), T, R"({"position":1,"leader":null})", "ERR invalid type: null, expected a string"},
      {"ParaStyleFile", as<ParaStyleFile>(), T, "[]",
       R"({"justify":"Left","justify_auto":false,"left_indent":0.0,"right_indent":0.0,"first_line_indent":0.0,"space_before":0.0,"space_after":0.0,"hyphenate":false,"composer":"everyLine","tabs":[],"style_name":null,"mojikumi":"none","direction":null,"leading_model":"romanBaseline","burasagari":"none","kinsoku":"hard"})"},
      {"ParaStyleFile", as<ParaStyleFile>(), T, R"({"justify":"left"})",
       "ERR unknown variant `left`, expected one of `Auto`, `Left`, `Center`, `Right`, `JustifyLeft`, `JustifyCenter`, `JustifyRight`, `JustifyAll`"},
      {"ParaStyleFile", as<ParaStyleFile>(), T, R"({"tabs":null})", "ERR invalid type: null, expected a sequence"},
      {"AreaOptions", as<AreaOptions>(), T, "[2,3]",
       R"({"rows":2,"columns":3,"gutter":18.0,"inset":0.0,"firstBaseline":"ascent","firstBaselineMin":0.0,"verticalAlign":"top","fit":"none"})"},
      {"AreaOptions", as<AreaOptions>(), T, "[-1]", "ERR invalid value: integer `-1`, expected usize"},
      {"AreaOptions", as<AreaOptions>(), T, "[1.0]", "ERR invalid type: floating point `1.0`, expected usize"},
      // Counts are stored as read; the layout bounds the cells it makes.
      {"AreaOptions", as<AreaOptions>(), T, R"({"rows":0,"columns":1001})",
       R"({"rows":0,"columns":1001,"gutter":18.0,"inset":0.0,"firstBaseline":"ascent","firstBaselineMin":0.0,"verticalAlign":"top","fit":"none"})"},
      {"AreaOptions", as<AreaOptions>(), T, "[18446744073709551615]",
       R"({"rows":18446744073709551615,"columns":1,"gutter":18.0,"inset":0.0,"firstBaseline":"ascent","firstBaselineMin":0.0,"verticalAlign":"top","fit":"none"})"},
      {"AreaOptions", as<AreaOptions>(), T, "null", "ERR invalid type: null, expected struct AreaOptions"},
      {"AreaOptions", as<AreaOptions>(), T, R"([1,1,18,0,"ascent",0,"top","none",1])", "ERR invalid length 9, expected fewer elements in array"},
      {"AreaOptions", as<AreaOptions>(), T, R"({"fit":"shrinkText"})", "ERR invalid type: unit variant, expected struct variant"},
      {"CharPosition", as<CharPosition>(), T, R"(["subscript"])", "ERR invalid length 0, expected struct ScriptMetrics with 2 elements"},
      {"CharStyle", as<CharStyle>(), T, R"({"font_family":"Inter","size":1,"fill":{"type":"none"},"stroke_dash":{"offset":1}})", "ERR missing field `pattern`"},
      {"TextRun", as<TextRun>(), T, R"(["hi",)" + twelve + "]", R"(ERR-none)"},
      {"TextRun", pick<TextRun>("inline"), T, R"({"text":"hi","style":)" + kStyle + R"(,"inline":null})", "null"},
      {"TextRun", as<TextRun>(), T, R"(["hi"])", "ERR invalid length 1, expected struct TextRun with 3 elements"},
      {"TextRun", as<TextRun>(), T, R"({"text":"hi","style":null})", "ERR invalid type: null, expected struct CharStyle"},
      {"InlineArt", pick<TextRun>("inline"), T, R"({"text":"hi","style":)" + kStyle + R"(,"inline":["sym"]})", R"({"symbol":"sym","scale":1.0,"baseline_shift":0.0})"},
      {"InlineArt", as<InlineArt>(), T, "[]", "ERR invalid length 0, expected struct InlineArt with 3 elements"},
      // The text body.
      {"text", as<nd::NodeKind>(), T, point_text + "}",
       R"({"type":"text","vertical":false,"kind":{"kind":"point"},"xf":[1.0,0.0,0.0,1.0,0.0,0.0],"runs":[],"para":{"justify":"Left","justify_auto":false,"left_indent":0.0,"right_indent":0.0,"first_line_indent":0.0,"space_before":0.0,"space_after":0.0,"hyphenate":false,"composer":"everyLine","tabs":[],"style_name":null,"mojikumi":"none","direction":null,"leading_model":"romanBaseline","burasagari":"none","kinsoku":"hard"},"paras":[],"area":{"rows":1,"columns":1,"gutter":18.0,"inset":0.0,"firstBaseline":"ascent","firstBaselineMin":0.0,"verticalAlign":"top","fit":"none"},"pathEffect":"rainbow","pathAlign":"baseline","pathSpacing":0.0,"wrap":[]})"},
      {"text", as<nd::NodeKind>(), T, R"({"runs":[],"type":"text","kind":{"kind":"point"}})", "ERR missing field `xf`"},
      {"text", as<nd::NodeKind>(), T, R"({"type":"text"})", "ERR missing field `kind`"},
      {"text", as<nd::NodeKind>(), T, R"({"type":"text","kind":"point","xf":[1,0,0,1,0,0],"runs":[]})",
       R"(ERR invalid type: string "point", expected internally tagged enum TextKind)"},
      {"text", as<nd::NodeKind>(), T, point_text + R"(,"vertical":1})", "ERR invalid type: integer `1`, expected a boolean"},
      {"text", pick<nd::NodeKind>("pathSpacing"), T, point_text + R"(,"pathSpacing":2})", "2.0"},
      {"text", as<nd::NodeKind>(), T, point_text + R"(,"pathSpacing":null})", "ERR invalid type: null, expected f64"},
      {"text", as<nd::NodeKind>(), T, point_text + R"(,"para":null})", "ERR invalid type: null, expected struct ParaStyleFile"},
      {"text", pick<nd::NodeKind>("para.justify"), T, point_text + R"(,"para":{"justify":"Center","justify_auto":true}})", R"("Auto")"},
      {"text", pick<nd::NodeKind>("paras"), B, point_text + R"(,"paras":[{"justify":"Right"},{"justify_auto":true}]})", R"(ERR-none)"},
      {"text", pick<nd::NodeKind>("pathAlign"), T, point_text + R"(,"Vertical":true,"path_align":"center"})", R"("baseline")"},
      {"text", as<nd::NodeKind>(), T, point_text + R"(,"pathEffect":"ribbon"})",
       "ERR unknown variant `ribbon`, expected one of `rainbow`, `skew`, `3dRibbon`, `stairStep`, `gravity`"},
      {"text", pick<nd::NodeKind>("wrap"), T, point_text + R"(,"wrap":[{"path":{"subpaths":[]},"offset":2,"invert":true}]})",
       R"([{"path":{"subpaths":[]},"offset":2.0,"invert":true}])"},
      {"text", pick<nd::NodeKind>("wrap"), T, point_text + R"(,"wrap":[{"path":{"subpaths":[]}}]})", R"([{"path":{"subpaths":[]},"offset":6.0,"invert":false}])"},
      {"text", as<nd::NodeKind>(), T, point_text + R"(,"wrap":[{"path":{"subpaths":[]},"invert":1}]})", "ERR invalid type: integer `1`, expected a boolean"},
      {"text", as<nd::NodeKind>(), T, point_text + R"(,"wrap":[[{"subpaths":[]}]]})", "ERR invalid type: sequence, expected struct WrapShape"},
      {"text", as<nd::NodeKind>(), T, point_text + R"(,"wrap":[{"offset":1}]})", "ERR missing field `path`"},
      {"text", pick<nd::NodeKind>("kind"), T, R"({"type":"text","xf":[1,0,0,1,0,0],"runs":[],"kind":{"kind":"onpath","path":{"subpaths":[]},"start":0}})",
       R"({"kind":"onpath","path":{"subpaths":[]},"start":0.0,"end":null})"},
      {"text", as<nd::NodeKind>(), T, R"({"type":"text","xf":[1,0,0,1,0,0],"runs":[],"kind":{"kind":"area"}})", "ERR missing field `frame`"},
      {"text", as<nd::NodeKind>(), T, point_text + R"(,"wrap":[{"offset":"x"}]})", "ERR missing field `path`"},
      {"text", pick<nd::NodeKind>("wrap"), T, point_text + R"(,"wrap":[{"path":{"subpaths":[]},"Offset":2,"note":"n"}]})",
       R"([{"path":{"subpaths":[]},"offset":6.0,"invert":false}])"},
      {"text", as<nd::NodeKind>(), T, point_text + R"(,"wrap":[{"path":{"subpaths":[]},"offset":null}]})", "ERR invalid type: null, expected f64"},
      // Text kinds.
      {"TextKind", as<TextKind>(), T, R"(["area"])", "ERR invalid length 0, expected struct variant TextKind::Area with 1 element"},
      {"TextKind", as<TextKind>(), T, R"(["area",{"subpaths":[]},1])", "ERR invalid length 2, expected 1 element in sequence"},
      {"TextKind", as<TextKind>(), T, R"(["onpath",{"subpaths":[]}])", "ERR invalid length 1, expected struct variant TextKind::OnPath with 3 elements"},
      {"TextKind", as<TextKind>(), T, R"(["onpath",{"subpaths":[]},0.1])", R"({"kind":"onpath","path":{"subpaths":[]},"start":0.1,"end":null})"},
      {"TextKind", as<TextKind>(), T, R"(["onpath",{"subpaths":[]},0.1,null,1])", "ERR invalid length 4, expected 3 elements in sequence"},
      {"TextKind", as<TextKind>(), T, R"({"kind":"onpath","path":{"subpaths":[]},"start":-3,"end":7.5})",
       R"({"kind":"onpath","path":{"subpaths":[]},"start":-3.0,"end":7.5})"},
      {"TextKind", as<TextKind>(), T, R"({"kind":"onpath","path":{"subpaths":[]},"start":null})", "ERR invalid type: null, expected f64"},
      {"TextKind", as<TextKind>(), T, R"({"kind":"onpath","path":{"subpaths":[]},"start":0,"end":true})", "ERR invalid type: boolean `true`, expected f64"},
      {"TextKind", as<TextKind>(), T, R"({"kind":"onpath","path":{"subpaths":[]},"Start":0.5})", "ERR missing field `start`"},
      {"TextKind", as<TextKind>(), T, R"({"kind":"onpath","start":0.5})", "ERR missing field `path`"},
      {"TextKind", as<TextKind>(), T, R"({"kind":"point","extra":1})", R"({"kind":"point"})"},
  });
}

// The named entry points of the records read from a union body.
TEST(ReadNode, RecordEntryPoints) {
  // The parsed value is returned by value, since the result of parse_tree ends with the call. The
  // inputs are fixed texts that parse, so the result is used without a check.
  auto tree = [](const char* text) { return *parse_tree(text); };
  // A fill given as an array holding just its paint: the paint is element 0 and the other five
  // members are left to their defaults. The checks that follow look at two of those, opacity and
  // visibility.
  const auto fill = FillLayer::from_content(tree(R"([{"type":"none"}])"));
  // A failed read stops the test here and prints the reader's message, which has to happen before
  // the result is used as a value two lines down.
  ASSERT_TRUE(fill) << fill.error().message;
  EXPECT_EQ(fill->opacity, 1.0f);
  EXPECT_TRUE(fill->visible);
  EXPECT_EQ(FillLayer::from_content(tree("[]")).error().message, "invalid length 0, expected struct FillLayer with 6 elements");
  const auto stroke = StrokeLayer::from_content(tree(R"({"paint":{"type":"none"},"width":2})"));
  ASSERT_TRUE(stroke) << stroke.error().message;
  EXPECT_EQ(stroke->width, 2.0);
  // The miter limit was not in the input, so this checks the default on the in-memory value. The
  // dumps elsewhere would show the same number only after the writer had run.
  EXPECT_EQ(stroke->miter_limit, 10.0);
  // The parsed tree still holds both `note` entries when it gets here, so the entry point refuses
  // them with the message the node reader gives for the same attributes.
  EXPECT_EQ(nd::ObjectAttributes::from_content(tree(R"({"note":"a","note":"b"})")).error().message,
            "duplicate field `note`");
  const auto attrs = nd::ObjectAttributes::from_content(tree("[]"));
  ASSERT_TRUE(attrs);
  // Each member has a default, so an empty array is a full record. Comparing it with a
  // default-constructed one ties the reader's defaults to those of the C++ type: changing one side
  // alone fails here.
  EXPECT_EQ(*attrs, nd::ObjectAttributes{});
  EXPECT_EQ(nd::OpacityMask::from_content(tree("[]")).error().message,
            "invalid length 0, expected struct OpacityMask with 5 elements");
  // The art goes through the whole node reader, so it needs an id and a kind of its own. The mask
  // holds it behind a pointer, which is what allows a node to own a mask that contains another
  // node.
  const auto mask = nd::OpacityMask::from_content(tree(R"({"art":{"id":4,"kind":{"type":"group","children":[]}}})"));
  ASSERT_TRUE(mask) << mask.error().message;
  EXPECT_TRUE(mask->clip);
  EXPECT_TRUE(mask->linked);
  EXPECT_EQ(mask->art->id, 4u);

  // An effect entry of a layer's list, and a wrap shape of a text body's list.
  struct EntryCase {
    const char* input;
    // This is a std::string because wanted texts are compared with the text the lambdas build, and
    // the leading "ERR " marks the rows where the read must fail.
    std::string want;  // "ERR ..." or the dump
  };
  // Turns success and failure into one kind of text, so a row is a single comparison and a read
  // that should have failed shows its dump in the test output.
  const auto effect_dump = [&](const char* in) {
    const auto e = Effect::from_content(tree(in));
    return e ? tl::json::write(to_json(*e)) : "ERR " + e.error().message;
  };
  // The list type is named because nested braces alone have no type for the loop to deduce.
  // Parameters are a free value whose member order is kept, b before a. An `enabled` key is not a
  // member, so the effect stays visible. The four element array exceeds the record's three and
  // reports its full length.
  for (const EntryCase& c : std::initializer_list<EntryCase>{
           {R"({"id":"blur.gaussian"})", R"({"id":"blur.gaussian","params":null,"visible":true})"},
           {R"(["e",{"b":1,"a":2},false])", R"({"id":"e","params":{"b":1,"a":2},"visible":false})"},
           {"[]", "ERR invalid length 0, expected struct Effect with 3 elements"},
           {R"(["e",null,true,1])", "ERR invalid length 4, expected 3 elements in sequence"},
           {R"({"id":"e","enabled":false})", R"({"id":"e","params":null,"visible":true})"},
           {R"({"params":{}})", "ERR missing field `id`"},
       })
    EXPECT_EQ(effect_dump(c.input), c.want) << c.input;
  // Same pattern as above, but through from_value. A wrap shape has two entry points, and the
  // table in the text test reaches it by way of a text body, so this is the place where from_value
  // is called directly.
  const auto wrap_dump = [&](const char* in) {
    const auto w = WrapShape::from_value(tree(in));
    return w ? tl::json::write(to_json(*w)) : "ERR " + w.error().message;
  };
  // The members may come in any order. With `path` present the offset is checked, and the text "3"
  // is refused and not converted. Without it the missing path is reported first, whatever the
  // offset holds. Near misses such as `Offset` and `inverted` are ignored, which leaves 6.0 and
  // false.
  for (const EntryCase& c : std::initializer_list<EntryCase>{
           {R"({"path":{"subpaths":[]}})", R"({"path":{"subpaths":[]},"offset":6.0,"invert":false})"},
           {R"({"offset":0,"invert":true,"path":{"subpaths":[]}})", R"({"path":{"subpaths":[]},"offset":0.0,"invert":true})"},
           {R"({"path":{"subpaths":[]},"Offset":1,"inverted":true})", R"({"path":{"subpaths":[]},"offset":6.0,"invert":false})"},
           {R"({"path":{"subpaths":[]},"offset":"3"})", R"(ERR invalid type: string "3", expected f64)"},
           {R"({"offset":"x"})", "ERR missing field `path`"},
           {R"([{"subpaths":[]}])", "ERR invalid type: sequence, expected struct WrapShape"},
       })
    EXPECT_EQ(wrap_dump(c.input), c.want) << c.input;
}

// A tab stop holds its alignment character as one scalar value, whatever its UTF-8 length.
TEST(ReadNode, TabStopAlignsOnOneScalar) {
  struct Case {
    const char* input;
    // The wanted value is a code point and not UTF-8 text, so a reader that kept just the first
    // byte of a longer character would fail the comparison.
    char32_t align_on;
  } cases[] = {
      {R"({"position":36})", U'.'},
      {"[72]", U'.'},
      {R"([1,"decimal","",","])", U','},
      {"{\"position\":1,\"alignOn\":\"\xE2\x82\xAC\"}", U'\u20AC'},
      {"{\"position\":1,\"alignOn\":\"\xF0\x9F\x98\x80\"}", U'\U0001F600'},
  };
  for (const auto& c : cases) {
    // The record is read straight from the parsed tree and its field examined in memory. The bytes
    // E2 82 AC must arrive as the one value U+20AC, and the four bytes F0 9F 98 80 as U+1F600,
    // which would not fit in a 16-bit character.
    const auto t = read_tree<TabStop>(*parse_tree(c.input));
    ASSERT_TRUE(t) << c.input << " " << t.error().message;
    // The input is printed on failure because the loop shares one check between all the cases, and
    // the value alone would not tell which text it came from.
    EXPECT_EQ(t->alignOn, c.align_on) << c.input;
  }
}

// The appearance: every key optional, the contents index an unsigned size stored as read.
TEST(ReadNode, AppearanceRecord) {
  const auto B = In::Buffered;
  // Two layers, with the object left open after a comma so that a row can finish it with a
  // contents index. The index 5 lies past both layers and is still accepted, so code that uses the
  // index has to compare it with the length of the list itself.
  const std::string two = R"({"items":[{"kind":"fill","paint":{"type":"none"}},{"kind":"stroke","paint":{"type":"none"},"width":2}],)";
  // An index of -1 is an invalid value and 1.0 an invalid type, while null means that there is
  // none. An unknown layer kind is reported with its two choices joined by "or", not with the "one
  // of" used for longer lists of variants.
  read_cases::run({
      {"Appearance", as<Appearance>(), B, "{}", R"({"items":[],"effects":[],"contents_index":null})"},
      {"Appearance", as<Appearance>(), B, "[]", R"({"items":[],"effects":[],"contents_index":null})"},
      {"Appearance", pick<Appearance>("contents_index"), B, two + R"("contents_index":5})", "5"},
      {"Appearance", pick<Appearance>("contents_index"), B, two + R"("contents_index":null})", "null"},
      {"Appearance", as<Appearance>(), B, two + R"("contents_index":-1})", "ERR invalid value: integer `-1`, expected usize"},
      {"Appearance", as<Appearance>(), B, two + R"("contents_index":1.0})", "ERR invalid type: floating point `1.0`, expected usize"},
      {"Appearance", as<Appearance>(), B, R"({"items":[{"kind":"hatch"}]})", "ERR unknown variant `hatch`, expected `fill` or `stroke`"},
      {"Appearance", as<Appearance>(), B, R"({"effects":[],"effects":[]})", "ERR duplicate field `effects`"},
  });
  auto tree = *parse_tree(R"({"items":[{"kind":"stroke","paint":{"type":"none"},"width":2}]})");
  // The result wraps a shared handle and not the record, so it takes two steps to reach the
  // layers: one to open the result and one through the handle.
  const auto shared = Appearance::shared_from_content(tree);
  ASSERT_TRUE(shared) << shared.error().message;
  EXPECT_EQ((*shared)->items.size(), 1u);
  // Going through the shared entry point does not alter the error: the message is that of the
  // record itself, with no mention of sharing.
  EXPECT_EQ(Appearance::shared_from_content(*parse_tree("5")).error().message, "invalid type: integer `5`, expected struct Appearance");

  // A node record without "appearance" holds a new empty block of its own, never a shared one.
  const auto fresh = Appearance::default_shared();
  // A count of 1 means that no other handle refers to this block. Were the defaults kept in one
  // common object and handed out, the count would already be higher.
  EXPECT_EQ(fresh.strong_count(), 1u);
  EXPECT_EQ(*fresh, Appearance{});
  auto bare = *parse_tree(R"({"id":1,"kind":{"type":"group","children":[]}})");
  const auto a = tindrel_doc::node::NodeWire::from_content(bare);
  // The same tree is read a second time on purpose. Both nodes have equal input, so a block shared
  // between equal or empty appearances would show up as one pointer in the checks below.
  const auto b = tindrel_doc::node::NodeWire::from_content(bare);
  ASSERT_TRUE(a && b);
  // Equality of contents would hold in either case, so the test compares the handles. If two nodes
  // held one block, a change made through one could appear in the other.
  EXPECT_FALSE(a->appearance.ptr_eq(b->appearance));
  EXPECT_FALSE(a->appearance.ptr_eq(fresh));
  // The count is taken while both nodes and the fresh block are still alive, so 1 shows that
  // nothing else holds this node's appearance, the reader included.
  EXPECT_EQ(a->appearance.strong_count(), 1u);
  EXPECT_EQ(*a->appearance, Appearance{});
}

// The key tables of the envelope, path and polygon bodies and the link record attempt by name.
TEST(ReadNode, BodyKeyTablesAndLinkRecordByName) {
  struct Row { const char* key; std::size_t want; };
  // The lookup returns the position of the key in the body, and for an unknown key the number of
  // keys, here 6. The tag `type` is unknown to this table because it has been dealt with before
  // the body is read. Case matters, so "Content" is unknown as well.
  for (const Row& r : {Row{"content", 0}, Row{"kind", 1}, Row{"fidelity", 2}, Row{"editing", 3}, Row{"options", 4},
                       Row{"frame", 5}, Row{"Content", 6}, Row{"", 6}, Row{"type", 6}})
    EXPECT_EQ(envelope_body_field(r.key), r.want) << r.key;
  // This table has five keys, so 5 is its answer for an unknown one. The positions are those of
  // the body's array form, and a new key in the middle would move the numbers after it.
  for (const Row& r : {Row{"path", 0}, Row{"rule", 1}, Row{"live", 2}, Row{"clipping", 3}, Row{"guide", 4},
                       Row{"Guide", 5}})
    EXPECT_EQ(path_field_from_str(r.key), r.want) << r.key;
  // The order matters beyond the names: the optional `radii` and `kinds` come last, after `xf`, so
  // an array may stop after three elements and still be a polygon.
  for (const Row& r : {Row{"radius", 0}, Row{"sides", 1}, Row{"xf", 2}, Row{"radii", 3}, Row{"kinds", 4},
                       Row{"Radius", 5}})
    EXPECT_EQ(polygon_field_from_str(r.key), r.want) << r.key;
  auto v = parse_tree(R"(["a",null,5,10,"h",3])");
  ASSERT_TRUE(v);
  // This reader gives the record itself and not a result to be tested, so the fields can be
  // checked at once. The array form is used, which ties each value to its position: 5 is the
  // modified time, 10 the size and 3 the page.
  const nd::LinkInfo l = read_link_info_buffered(*v, Ctx{});
  EXPECT_EQ(l.path, "a");
  EXPECT_EQ(l.modified, 5u);
  EXPECT_EQ(l.size, 10u);
  EXPECT_EQ(l.page, 3u);
  // The null at position 1 must leave the optional empty. An empty string in its place would count
  // as present and fail here.
  EXPECT_FALSE(l.relative);
}

// The records' own entry points over buffered content: each reads its record or gives the reader's
// error unchanged.
TEST(ReadNode, RecordEntryPointsOverBufferedContent) {
  // A failed parse is reported with EXPECT and then replaced by an empty value, because ASSERT
  // can't be used in a function that returns something. The case that follows then fails in its
  // own reader as well.
  auto tree = [](const std::string& text) {
    auto t = parse_tree(text);
    EXPECT_TRUE(t) << text;
    return t ? *t : BufferedValue{};
  };
  // Gives "read" for a success, so a check that wants an error message fails with readable text
  // when the reader accepts the input, and the error is not touched unless there is one.
  auto said = [](const auto& got) { return got ? std::string("read") : got.error().message; };
  // The outer array is the record in its positional form and the inner one is its first member,
  // the pattern. With a single pair of brackets the number 4 would stand where the pattern is
  // wanted.
  EXPECT_EQ(Dash::from_content(tree("[[4,2]]"))->pattern, (std::vector<double>{4, 2}));
  EXPECT_EQ(said(Dash::from_content(tree(R"({"offset":1})"))), "missing field `pattern`");
  // Three levels of brackets: the record, its list of points, and the points, each of three
  // numbers. A pressure profile looks alike but its points are pairs, as the message of the next
  // check shows.
  EXPECT_EQ(WidthProfile::from_content(tree("[[[0,1,1],[1,0.5,2]]]"))->points.size(), 2u);
  EXPECT_EQ(said(PressureProfile::from_content(tree(R"({"points":[[0]]})"))),
            "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(CharStyle::from_content(tree(R"({"font_family":"A","size":9,"fill":{"type":"none"}})"))->font_style,
            "Regular");
  EXPECT_EQ(said(CharStyle::from_content(tree("[]"))), "invalid length 0, expected struct CharStyle with 30 elements");
  // The offset of 12 differs from the default of 6, so this would fail if the value were skipped
  // and the default left in place.
  EXPECT_EQ(WrapShape::from_content(tree(R"({"path":{"subpaths":[]},"offset":12})"))->offset, 12.0);
  EXPECT_EQ(said(WrapShape::from_content(tree(R"({"offset":"x"})"))), "missing field `path`");
  EXPECT_EQ(nd::PerspectiveAttachment::from_content(tree(R"(["left",2])"))->depth, 2.0);
  // "steps" carries a number and has to be written as an object such as {"steps":4}. The bare name
  // is a known variant in the wrong shape, hence a type error and not an unknown variant.
  EXPECT_EQ(said(nd::BlendSpec::from_content(tree(R"({"spacing":"steps"})"))),
            "invalid type: unit variant, expected newtype variant");
  // The flag is given as false because its default is true. Had the input said true, a reader that
  // ignored the element would have passed.
  EXPECT_FALSE(nd::EnvelopeOptions::from_content(tree("[false]"))->antiAlias);
  // The member is called `pos` in memory but `p` in the JSON. The array form avoids both names and
  // puts the point first and the color second; the color is required, so the point alone reports
  // length 1.
  EXPECT_EQ(nd::MeshPoint::from_content(tree(R"([[10,20],{"model":"gray","k":0.5}])"))->pos.y, 20.0);
  EXPECT_EQ(said(nd::MeshPoint::from_content(tree("[[0,0]]"))),
            "invalid length 1, expected struct MeshPoint with 4 elements");
  EXPECT_EQ(nd::NodeWire::from_content(tree(R"({"id":7,"kind":{"type":"group","children":[]}})"))->id, 7u);
  EXPECT_EQ(said(nd::NodeWire::from_content(tree(R"({"id":7})"))), "missing field `kind`");
}

// The union bodies' own readers, as the union readers call them with the body after the tag.
TEST(ReadNode, UnionBodyReadersByName) {
  // Texts given to this helper hold just the members of a variant. The tag is already off, so an
  // array starts at the body's first member.
  auto body = [](const std::string& text) {
    auto t = parse_tree(text);
    EXPECT_TRUE(t) << text;
    return t ? *t : BufferedValue{};
  };
  // The body readers report a failure by throwing Fail where the from_content functions return a
  // result. The read is passed in as a callable so that the throw happens inside this try, and
  // both outcomes become text.
  auto dump = [](auto&& read) -> std::string {
    try {
      return tl::json::write(to_json(read()));
    } catch (Fail& f) {
      return "ERR " + f.message;
    }
  };
  // One context serves all the calls below. Its form is Buffered, which is what a union reader
  // passes on once it holds the body, and it shows in the wording: a list that is too long says
  // "elements in sequence".
  const Ctx ctx{Form::Buffered, 0};
  using Env = Tagged<nd::EnvelopeKind>;
  using Shape = Tagged<nd::LiveShape>;
  using Text = Tagged<TextKind>;
  using Rep = Tagged<nd::RepeatKind>;
  using Pnt = Tagged<tindrel_color::Paint>;
  using Col = Tagged<tindrel_color::Color>;
  // The same warp as ["warp","flag",50] read through the union, less the tag. The last three
  // members are absent and take their defaults.
  EXPECT_EQ(dump([&] { return Env::warp_from_content(body(R"(["flag",50])"), ctx); }),
            R"({"type":"warp","style":"flag","bend":50.0,"h":0.0,"v":0.0,"horizontal":true})");
  // Rows and columns are there and `points`, at position 2, is not, so the length is 2. `handles`,
  // the fourth, has a default and is not what stops the read.
  EXPECT_EQ(dump([&] { return Env::mesh_from_content(body("[1,1]"), ctx); }),
            "ERR invalid length 2, expected struct variant EnvelopeKind::Mesh with 4 elements");
  EXPECT_EQ(dump([&] { return Env::top_object_from_content(body("{}"), ctx); }), "ERR missing field `path`");
  // Three elements are given yet the length reported is 4. The corner kinds at position 3 have a
  // default and are filled in, and `xf` at position 4 is the first that has none.
  EXPECT_EQ(dump([&] { return Shape::rectangle_from_content(body("[1,2,[0,0,0,0]]"), ctx); }),
            "ERR invalid length 4, expected struct variant LiveShape::Rectangle with 5 elements");
  // The lists of radii and corner kinds are absent and come back empty. They are not filled to one
  // entry per side, in contrast to the rectangle, which gets four kinds.
  EXPECT_EQ(dump([&] { return Shape::polygon_from_content(body(R"({"radius":50,"sides":6,"xf":)" + kXf + "}"), ctx); }),
            R"({"shape":"polygon","radius":50.0,"sides":6,"xf":[1.0,0.0,0.0,1.0,0.0,0.0],"radii":[],"kinds":[]})");
  EXPECT_EQ(dump([&] { return Shape::line_from_content(body("[[0,0]]"), ctx); }),
            "ERR invalid length 1, expected struct variant LiveShape::Line with 2 elements");
  EXPECT_EQ(dump([&] { return Shape::path_from_content(body("[]"), ctx); }),
            "ERR invalid length 0, expected struct variant LiveShape::Path with 3 elements");
  // The error comes from the `pie` pair and not from the body, so it names neither the variant nor
  // its member. Two numbers are wanted and three were given.
  EXPECT_EQ(dump([&] { return Shape::ellipse_from_content(body(R"({"w":1,"h":2,"pie":[0,1,2],"xf":)" + kXf + "}"), ctx); }),
            "ERR invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(dump([&] { return Text::area_from_content(body("[]"), ctx); }),
            "ERR invalid length 0, expected struct variant TextKind::Area with 1 element");
  // `end` may be left off even in the array form and is then null. The `start` before it has no
  // default and must be there.
  EXPECT_EQ(dump([&] { return Text::on_path_from_content(body(R"([{"subpaths":[]},0.1])"), ctx); }),
            R"({"kind":"onpath","path":{"subpaths":[]},"start":0.1,"end":null})");
  EXPECT_EQ(dump([&] { return Rep::radial_from_content(body("[6,50]"), ctx); }),
            "ERR invalid length 2, expected struct variant RepeatKind::Radial with 6 elements");
  // In the object form a missing member is reported by name. An array that stopped at the same
  // place would report a length of 1.
  EXPECT_EQ(dump([&] { return Rep::grid_from_content(body(R"({"hSpacing":10})"), ctx); }), "ERR missing field `vSpacing`");
  // The two ways to write a record can be mixed: the body is an array while the center inside it
  // is an object.
  EXPECT_EQ(dump([&] { return Rep::mirror_from_content(body(R"([90,{"x":5,"y":0}])"), ctx); }),
            R"({"type":"mirror","angle":90.0,"center":{"x":5.0,"y":0.0}})");
  // The variant's reader gives the variant alone. Wrapping it as a Paint makes the dump go through
  // the union's writer, which puts the `type` tag back, as the pattern case shows.
  EXPECT_EQ(dump([&] { return tindrel_color::Paint(Pnt::solid_from_content(body("[]"), ctx)); }),
            "ERR invalid length 0, expected struct variant Paint::Solid with 3 elements");
  EXPECT_EQ(dump([&] { return tindrel_color::Paint(Pnt::pattern_from_content(body(R"(["Dots"])"), ctx)); }),
            R"({"type":"pattern","pattern":"Dots","xf":[1.0,0.0,0.0,1.0,0.0,0.0]})");
  EXPECT_EQ(dump([&] { return Col::rgb_from_content(body("[1,0.5,0]"), ctx); }), R"({"model":"rgb","r":1.0,"g":0.5,"b":0.0})");
  // All four inks have to be given, even when zero. Three elements stop at position 3, so a short
  // array is never taken for a color with no black.
  EXPECT_EQ(dump([&] { return Col::cmyk_from_content(body("[0,0,1]"), ctx); }),
            "ERR invalid length 3, expected struct variant Color::Cmyk with 4 elements");
  // The unknown `g` is skipped without complaint, so the error is about the gray level that is
  // missing and not about the key that was given.
  EXPECT_EQ(dump([&] { return Col::gray_from_content(body(R"({"g":1})"), ctx); }), "ERR missing field `k`");
  // The second component is negative and is kept as read, so this reader does not limit it to
  // positive values.
  EXPECT_EQ(dump([&] { return Col::lab_from_content(body("[50,-20,30]"), ctx); }), R"({"model":"lab","l":50.0,"a":-20.0,"b":30.0})");
}

// The envelope kind's own tag and array-form failures, exact texts on both inputs.
TEST(ReadNode, EnvelopeKindTagsAndArrayForms) {
  const auto T = In::Tree, B = In::Buffered;
  // Only the style was given in the inputs that want this dump, so the other four members are
  // defaults. It is shared by the object with an index tag and the array with a named tag, which
  // have to give the same warp.
  const std::string warp = R"({"type":"warp","style":"arc","bend":0.0,"h":0.0,"v":0.0,"horizontal":true})";
  // The number 0 as a tag selects `warp` from Buffered input and is an invalid type from Tree.
  // Buffered input allows 0 to 2, so 3 is out of range. The tag may come after the body's members
  // here too. The overlong warp has seven elements in the text but reports 6, since the tag is not
  // counted. A handle group is four points, and five give the sequence message even though the
  // input is a Tree.
  read_cases::run({
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"({"type":"Warp"})",
       "ERR unknown variant `Warp`, expected one of `warp`, `mesh`, `topObject`"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"({"style":"arc"})", "ERR missing field `type`"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, "3",
       "ERR invalid type: integer `3`, expected internally tagged enum EnvelopeKind"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), B, R"({"style":"arc","type":0})", warp},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), B, R"({"type":3})",
       "ERR invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"({"type":0,"style":"arc"})",
       "ERR invalid type: integer `0`, expected variant identifier"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"(["warp","arc"])", warp},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"(["warp"])",
       "ERR invalid length 0, expected struct variant EnvelopeKind::Warp with 5 elements"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"(["mesh",1,1])",
       "ERR invalid length 2, expected struct variant EnvelopeKind::Mesh with 4 elements"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"(["topObject"])",
       "ERR invalid length 0, expected struct variant EnvelopeKind::TopObject with 1 element"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"(["warp","arc",0,0,0,true,1])",
       "ERR invalid length 6, expected 5 elements in sequence"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T, R"({"type":"mesh","rows":4294967296,"cols":2,"points":[]})",
       "ERR invalid value: integer `4294967296`, expected u32"},
      {"EnvelopeKind", as<nd::EnvelopeKind>(), T,
       R"({"type":"mesh","rows":2,"cols":2,"points":[],"handles":[[[0,0],[0,0],[0,0],[0,0],[0,0]]]})",
       "ERR invalid length 5, expected 4 elements in sequence"},
  });
}
