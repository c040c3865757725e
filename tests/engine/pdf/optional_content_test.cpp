/*
 * Checks how optional-content groups get into the table, with their names, visibility, printing,
 * locks and parents, and how a PDF's layers are switched off as a whole. Some tests fill the table
 * by hand through add_group and group_for_ref; others write a small PDF, open it and let
 * read_properties build the table from the catalog. Groups are identified by object number and
 * referred to by their position in the table, which is why the order of insertion matters. The
 * last test checks the bytes appended to a file.
 */
#include "engine/pdf/optional_content.hpp"

#include <gtest/gtest.h>

#include "engine/pdf/locate.hpp"
#include "engine/pdf/open.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::optional_content;

// A state of 1 is on and 0 is off; the default of -1 says nothing, so the group stays visible and
// printable unless something else hides it.
pdfi::RawGroup group(std::uint32_t n, std::int8_t view = -1, std::int8_t print = -1) {
  pdfi::RawGroup g;
  g.number = n;
  g.view_state = view;
  g.print_state = print;
  return g;
}

TEST(PdfOptionalContent, Names) {
  // A byte order mark picks UTF-16 or UTF-8, and without one the single byte 0xE9 is read as é.
  // What can't be decoded, such as the stray 0xFF or half a surrogate pair, becomes U+FFFD instead
  // of failing.
  EXPECT_EQ(decode_text({0xFE, 0xFF, 0x00, 0xE9}), "\u00e9");
  EXPECT_EQ(decode_text({0xE9}), "\u00e9");
  EXPECT_EQ(decode_text({0xEF, 0xBB, 0xBF, 0xC3, 0xA9, 0xFF}), "\u00e9\ufffd");
  EXPECT_EQ(decode_text({0xFE, 0xFF, 0xD8, 0x00}), "\ufffd");
  OcTable t;
  // A group without a name takes its position counted from 1. Both ways of adding share that
  // count, so the second group is Layer 2.
  EXPECT_EQ(t.groups[add_group(t, group(4), false)].name, "Layer 1");
  EXPECT_EQ(t.groups[*group_for_ref(t, group(9))].name, "Layer 2");
  EXPECT_EQ(add_group(t, group(4), true), 0u);  // never added twice
}

TEST(PdfOptionalContent, VisibilityAndPrinting) {
  OcTable t;
  // Sets hold object number and generation. Groups 1 and 2 are both off, but just 2 is in the view
  // usage set, so its view state of 1 can win.
  t.off_set = {{1, 0}, {2, 0}};
  t.view_usage_set = {{2, 0}};
  EXPECT_FALSE(t.groups[add_group(t, group(1), false)].visible);
  EXPECT_TRUE(t.groups[add_group(t, group(2, 1), false)].visible);   // view usage overrides /OFF
  EXPECT_FALSE(t.groups[add_group(t, group(3, 0), false)].visible);  // a view state of OFF hides
  EXPECT_TRUE(t.groups[add_group(t, group(5, 1), false)].visible);
  EXPECT_TRUE(t.groups[add_group(t, group(6), false)].printable);
  EXPECT_FALSE(t.groups[add_group(t, group(7, -1, 0), false)].printable);
}

TEST(PdfOptionalContent, ContentGroupsAreLimited) {
  OcTable t;
  for (std::uint32_t i = 0; i < kMaxContentGroups; ++i) ASSERT_TRUE(group_for_ref(t, group(i + 1)));
  // A full table refuses a new group, yet a group it already holds is still found.
  EXPECT_FALSE(group_for_ref(t, group(999999)));
  EXPECT_TRUE(group_for_ref(t, group(1)));
}

// The table as read from a catalog: groups 4 and on, each "name+/-" (shown), "p" (printed), "L"
// (locked) and "^i" (its parent's position).
std::string read_table(const std::string& properties, std::vector<std::string> groups) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R /OCProperties " + properties + " >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"};
  // The index in groups plus 4 is the object number, so the references in the properties have to
  // start at 4 0 R. An empty string stands for a plain group named after its number.
  for (std::size_t i = 0; i < groups.size(); ++i)
    objects.push_back(groups[i].empty() ? "<< /Type /OCG /Name (G" + std::to_string(i + 4) + ") >>" : groups[i]);
  const auto doc = open_document(pdf_test::pdf_of_objects(objects), std::nullopt);
  if (!doc) return "not opened";
  const OcTable t = read_properties(**doc);
  std::string out;
  for (const auto& g : t.groups)
    out += g.name + (g.visible ? "+" : "-") + (g.printable ? "p" : "") + (g.locked ? "L" : "") +
           (g.parent ? "^" + std::to_string(*g.parent) : "") + " ";
  return out;
}

TEST(PdfOptionalContent, ReadFromTheCatalog) {
  const std::string on = "<< /Name (A) /Usage << /View << /ViewState /ON >> >> >>";
  struct Case {
    std::string properties;
    std::vector<std::string> groups;
    const char* table;
  };
  // A nested array in /Order belongs to the group right before it: in [4 0 R [5 0 R 6 0 R] 7 0 R]
  // groups 5 and 6 get parent position 0, and 7 gets none. A string at the start of the nested
  // array, or between it and the group, breaks that link.
  const Case cases[] = {
      {"<< /OCGs [4 0 R 5 0 R] /D << /BaseState /OFF /ON [5 0 R] >> >>", {"", ""}, "G4-p G5+p "},
      {"<< /OCGs [4 0 R 5 0 R] /D << /OFF [4 0 R 5 0 R] /ON [4 0 R] >> >>", {"", ""}, "G4-p G5-p "},  // /OFF wins
      // A view state of ON overrides /OFF only for a group that a /View usage entry names.
      {"<< /OCGs [4 0 R 5 0 R] /D << /OFF [4 0 R 5 0 R] /AS [<< /Event /View /OCGs [5 0 R] >>] >> >>", {on, on}, "A-p A+p "},
      {"<< /OCGs [4 0 R] /D << /ON [4 0 R] >> >>",
       {"<< /Usage << /View << /ViewState /OFF >> /Print << /PrintState /OFF >> >> >>"}, "Layer 1- "},
      {"<< /OCGs [4 0 R 5 0 R 6 0 R 7 0 R] /D << /Order [4 0 R [5 0 R 6 0 R] 7 0 R] /Locked [6 0 R] >> >>", {"", "", "", ""},
       "G4+p G5+p^0 G6+pL^0 G7+p "},
      {"<< /OCGs [4 0 R 5 0 R] /D << /Order [4 0 R [(Label) 5 0 R]] >> >>", {"", ""}, "G4+p G5+p "},
      {"<< /OCGs [4 0 R 5 0 R] /D << /Order [4 0 R (x) [5 0 R]] >> >>", {"", ""}, "G4+p G5+p "},
      // The first placement wins.
      {"<< /OCGs [4 0 R 5 0 R 6 0 R] /D << /Order [4 0 R [5 0 R] 6 0 R [5 0 R 4 0 R]] >> >>", {"", "", ""}, "G4+p G5+p^0 G6+p "},
      {"<< /OCGs [4 0 R 5 0 R] >>", {"<< /Name <FEFF00E9> >>", "<< /Name () >>"}, "\u00e9+p Layer 2+p "},
  };
  for (const auto& c : cases) EXPECT_EQ(read_table(c.properties, c.groups), c.table) << c.properties;
}

TEST(PdfOptionalContent, SwitchedOffByAnIncrementalUpdate) {
  const auto data = pdf_test::fixture("layers.pdf");
  const auto copy = disable_optional_content(data, {1, 0});
  ASSERT_TRUE(copy);
  ASSERT_GT(copy->size(), data.size());
  // The input has to stay unchanged at the front, because the offsets in its own cross-reference
  // table still point there.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), copy->begin()));
  const std::string tail(copy->begin() + std::ptrdiff_t(data.size()), copy->end());
  // Just the catalog, object 1, is written again, so the new cross-reference section covers one
  // object from number 1.
  EXPECT_NE(tail.find(" /OCProperties null >>\nendobj\nxref\n1 1\n"), std::string::npos);
  const auto prev = find_startxref(data);
  ASSERT_TRUE(prev);
  // /Prev leads back to the earlier table, through which the other objects are still found.
  EXPECT_NE(tail.find("/Prev " + std::to_string(*prev) + " >>\nstartxref\n"), std::string::npos);
  const auto entry = tail.find(" 00000 n \n");
  ASSERT_NE(entry, std::string::npos);
  // A cross-reference entry is 20 bytes: ten digits of offset and the ten characters searched for
  // above.
  EXPECT_EQ(tail.substr(entry - 10, 20).size(), 20u);
  EXPECT_FALSE(disable_optional_content(data, {99, 0}));  // no such catalog
}

}  // namespace
