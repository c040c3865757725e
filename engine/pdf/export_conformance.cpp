// The conformance checks run over the finished bytes, and the identification, intent and attachment objects.
#include "engine/pdf/export_conformance.hpp"

#include <algorithm>

#include "common/hash.hpp"
#include "common/inflate.hpp"
#include "common/numbers.hpp"
#include "engine/color/profiles.hpp"
#include "engine/pdf/edits.hpp"
#include "engine/pdf/export.hpp"
#include "engine/pdf/export_settings.hpp"
#include "engine/pdf/locate.hpp"

namespace tindrel_pdf::exporting {

namespace {

// Checks the finished PDF for what its standard forbids, and builds the parts by which a file
// declares that standard. The checks are searches for names in the bytes with stream data cut out,
// so compressed data can't look like a dictionary key; the first finding ends them with an
// Unsupported error that names it. The builders return text for the caller to place: Info entries,
// the XMP packet, or references to objects they have just added to the writer. uses_device_cmyk
// and page_hash work on the writer's objects and on page contents instead of the finished bytes.
bool name_char(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#' || c == '-' ||
         c == '.' || c == '_';
}
bool white(std::uint8_t c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool token_end(std::uint8_t c) {
  return white(c) || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']';
}

// Each position just past `name` where the name ends there.
template <class F>
void each_name(ByteView s, std::string_view name, F&& f) {
  // The callback returns false to stop the search and true to go on.
  std::uint64_t from = 0;
  while (auto p = find_bytes(s, name, from)) {
    const std::uint64_t end = *p + name.size();
    from = *p + 1;
    // Skips longer names that merely begin with this one: a search for /SMask passes over
    // /SMaskInData, and /Lab over /Label. A match at the very end of the data counts.
    if (end < s.size() && name_char(s[end])) continue;
    if (!f(end)) return;
  }
}

// The token after white space from `pos`; empty when only white space follows.
std::string_view token_at(ByteView s, std::uint64_t pos) {
  while (pos < s.size() && white(s[pos])) ++pos;
  if (pos >= s.size()) return {};
  // A slash ends a token as well as starting a name, so the scan begins one byte further on. After
  // /ca, the text " .5/BM" gives ".5"; any other delimiter is a token of its own, so an array
  // gives "[".
  std::uint64_t e = pos + 1;
  if (s[pos] == '/') {
    while (e < s.size() && !token_end(s[e])) ++e;
  } else if (!token_end(s[pos])) {
    while (e < s.size() && !token_end(s[e])) ++e;
  }
  return as_text(s.subspan(pos, e - pos));
}

EngineError unsupported(std::string m) { return {ErrorKind::Unsupported, std::move(m)}; }

}  // namespace

Bytes strip_stream_data(ByteView b) {
  Bytes out;
  // Reserves 1 MiB at most, since most of a large file is usually stream data that isn't copied.
  out.reserve(std::min<std::size_t>(b.size(), 1 << 20));
  std::uint64_t pos = 0;
  while (pos < b.size()) {
    auto p = find_bytes(b, "stream", pos);
    if (!p) break;
    const std::uint64_t after = *p + 6;
    // The search also hits the tail of "endstream", which opens no data.
    const bool ending = *p >= 3 && as_text(b.subspan(*p - 3, 3)) == "end";
    // Only a line break after the keyword starts stream data; a word such as "streaming" is copied
    // as ordinary text.
    if (ending || after >= b.size() || (b[after] != '\r' && b[after] != '\n')) {
      out.insert(out.end(), b.begin() + std::ptrdiff_t(pos), b.begin() + std::ptrdiff_t(after));
      pos = after;
      continue;
    }
    out.insert(out.end(), b.begin() + std::ptrdiff_t(pos), b.begin() + std::ptrdiff_t(after));
    // Both keywords stay and only the bytes between them go. The next round finds the "stream"
    // inside "endstream", sees "end" before it and copies it whole.
    auto e = find_bytes(b, "endstream", after);
    // Without an end keyword the rest counts as stream data, so the result stops right after
    // "stream".
    if (!e) return out;
    pos = *e;
  }
  out.insert(out.end(), b.begin() + std::ptrdiff_t(std::min<std::uint64_t>(pos, b.size())), b.end());
  return out;
}

// Looks for soft masks, groups, opacity and blend modes in that order and stops at the first, so
// the message names one feature even if the file has several. Expects text already through
// strip_stream_data.
std::expected<void, EngineError> check_no_transparency(ByteView s, std::string_view label) {
  const char* feature = nullptr;
  each_name(s, "/SMask", [&](std::uint64_t end) {
    const auto t = token_at(s, end);
    // Anything but /None counts, including a reference to a mask object, whose first token is just
    // its number.
    if (t != "/None") feature = "soft masks";
    return !feature;
  });
  if (!feature)
    each_name(s, "/Transparency", [&](std::uint64_t) {
      feature = "transparency groups";
      return false;
    });
  // /CA is the opacity of strokes and /ca that of fills; names are case-sensitive, so each needs
  // its own search.
  if (!feature)
    for (const char* key : {"/CA", "/ca"})
      each_name(s, key, [&](std::uint64_t end) {
        const auto t = token_at(s, end);
        std::string text(t);
        // A decimal number as a reader takes it: a plus sign and a leading point are allowed.
        if (text.size() > 1 && text[0] == '+') text.erase(0, 1);
        // ".5" becomes "0.5", and "+.5" gets there too because its plus sign is already gone.
        if (!text.empty() && text[0] == '.') text.insert(0, "0");
        // "-.5" becomes "-0.5".
        if (text.size() > 1 && text[0] == '-' && text[1] == '.') text.insert(1, "0");
        // Exactly 1 is opaque and passes, while 0.99 is reported. A token that doesn't parse as a
        // number is passed over.
        if (auto v = tl::num::parse_f64(text); v && *v < 1) feature = "opacity";
        return !feature;
      });
  if (!feature)
    each_name(s, "/BM", [&](std::uint64_t end) {
      const auto t = token_at(s, end);
      // /Compatible is the old name for /Normal and paints the same. An array of modes gives the
      // token "[" and is reported.
      if (t != "/Normal" && t != "/Compatible") feature = "blend modes";
      return !feature;
    });
  if (!feature) return {};
  return std::unexpected(unsupported(std::string(label) + " files have no transparency, and the file would have " +
                                     feature + ": flatten it first (object.flattenTransparency)"));
}

std::expected<void, EngineError> check_pdfx(ByteView bytes, std::uint8_t standard) {
  // Levels 0 and 1 have no PDF/X rules to meet.
  if (standard < 2) return {};
  const Bytes s = strip_stream_data(bytes);
  const std::string label(level_name(standard));
  // Level 4 skips this because PDF/X-4 allows transparency; it still goes through the font check
  // below.
  if (standard == 2 || standard == 3)
    if (auto r = check_no_transparency(s, label); !r) return r;
  // Only the name of the colour space is looked at, so /ICCBased is refused whatever profile it
  // holds.
  if (standard == 2)
    for (const char* cs : {"/DeviceRGB", "/CalRGB", "/CalGray", "/Lab", "/ICCBased"}) {
      bool found = false;
      each_name(s, cs, [&](std::uint64_t) {
        found = true;
        return false;
      });
      if (found)
        return std::unexpected(unsupported(label + " files are CMYK, and the file would have colours in " + std::string(cs + 1)));
    }
  std::uint64_t from = 0;
  while (auto p = find_bytes(s, "/Type/FontDescriptor", from)) {
    // Bounds the search to this object; otherwise a later font's file would count for a font that
    // has none.
    const auto end = find_bytes(s, "endobj", *p).value_or(s.size());
    // A plain search on purpose: it must also match /FontFile2 and /FontFile3, which each_name
    // would skip. The key has to come after /Type/FontDescriptor in the object.
    const auto ff = find_bytes(s, "/FontFile", *p);
    if (!ff || *ff >= end) return std::unexpected(unsupported(label + " files embed their fonts, and the file would have one that isn't"));
    from = end;
  }
  return {};
}

std::expected<void, EngineError> check_conformance(ByteView bytes, std::uint8_t standard, std::uint8_t version) {
  // Version 0 with no standard is PDF 1.3, which predates transparency and gets only that check.
  // Later versions without a standard pass straight through check_pdfx.
  if (standard == 0 && version == 0) return check_no_transparency(strip_stream_data(bytes), "PDF 1.3");
  return check_pdfx(bytes, standard);
}

// PDF/X-1a needs two entries, a version and a conformance. xmp_packet states the same values for
// each level, so change both together.
std::string pdfx_info_entries(const ConformanceInfo& c) {
  switch (c.standard) {
    case 2: return "/GTS_PDFXVersion(PDF/X-1:2001)/GTS_PDFXConformance(PDF/X-1a:2001)";
    case 3: return "/GTS_PDFXVersion(PDF/X-3:2002)";
    case 4: return "/GTS_PDFXVersion(PDF/X-4)";
    default: return {};
  }
}

std::string trapped_info_entry(const ConformanceInfo& c) {
  const std::string entry = c.trapped == 1 ? "/Trapped/True" : "/Trapped/False";
  // At the PDF/X levels the entry is always there, so "not set" (2) is written as False; a plain
  // export leaves it out in that case. A PDF/A file gets none.
  if (c.standard >= 2 && c.standard <= 4) return entry;
  if (c.standard == 0 && c.trapped != 2) return entry;
  return {};
}

namespace {
// Escapes text that goes between tags. Quotation marks stay as they are, so the result doesn't
// suit an attribute value.
std::string xml(std::string_view s) {
  std::string out;
  for (char ch : s) {
    if (ch == '&') out += "&amp;";
    else if (ch == '<') out += "&lt;";
    else if (ch == '>') out += "&gt;";
    else out += ch;
  }
  return out;
}
}  // namespace

// The three bytes in the packet header are the UTF-8 byte order mark, which tells a reader the
// encoding. An empty title or date leaves its elements out.
std::string xmp_packet(const ConformanceInfo& c) {
  std::string x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
      "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"";
  // Each identification prefix is declared only at the levels that use it; PDF/X-4 declares its
  // own on the element itself.
  if (c.standard == 1) x += " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"";
  if (c.standard == 2 || c.standard == 3) x += " xmlns:pdfx=\"http://ns.adobe.com/pdfx/1.3/\"";
  x += ">\n<dc:format>application/pdf</dc:format>\n";
  if (!c.title.empty()) x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xml(c.title) + "</rdf:li></rdf:Alt></dc:title>\n";
  x += "<xmp:CreatorTool>Tindrel</xmp:CreatorTool>\n<pdf:Producer>Tindrel</pdf:Producer>\n";
  // The date goes in unescaped and serves as both creation and modification time.
  if (!c.date.empty()) x += "<xmp:CreateDate>" + c.date + "</xmp:CreateDate>\n<xmp:ModifyDate>" + c.date + "</xmp:ModifyDate>\n";
  // Part 2 with conformance B is PDF/A-2b.
  if (c.standard == 1) x += "<pdfaid:part>2</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n";
  if (c.standard == 2) x += "<pdfx:GTS_PDFXVersion>PDF/X-1:2001</pdfx:GTS_PDFXVersion>\n<pdfx:GTS_PDFXConformance>PDF/X-1a:2001</pdfx:GTS_PDFXConformance>\n";
  if (c.standard == 3) x += "<pdfx:GTS_PDFXVersion>PDF/X-3:2002</pdfx:GTS_PDFXVersion>\n";
  // PDF/X-4's identification goes right before the description's end, nothing between its parts.
  if (c.standard == 4)
    x += "<pdfxid:GTS_PDFXVersion xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\">PDF/X-4</pdfxid:GTS_PDFXVersion><pdf:Trapped>" +
         std::string(c.trapped == 1 ? "True" : "False") + "</pdf:Trapped><xmpMM:VersionID>1</xmpMM:VersionID>";
  x += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return x;
}

// Returns a reference such as "12 0 R" to the intent it adds, or an empty string when the plan has
// none. `embedded` pairs the names of profiles already in the file with their object numbers.
std::expected<std::string, EngineError> output_intent(PdfFileWriter& file, const OutputIntentPlan& plan,
                                                      const std::vector<std::pair<std::string, std::uint32_t>>& embedded) {
  // Tested before the mode, because output_intent_plan leaves the mode at skip for this level.
  if (plan.level == 1) {
    // A PDF/A file's own intent, sRGB (the profile its RGB is tagged with): what lets its grey be
    // DeviceGray and its transparency blend without a page group space of its own.
    const auto held = std::find_if(embedded.begin(), embedded.end(),
                                   [](const auto& e) { return e.first == tindrel_color::cms::kSrgbName; });
    // The sRGB profile must already be in the file by now; here it is only referred to, never
    // added.
    if (held == embedded.end()) return std::unexpected(EngineError::write("the PDF/A output intent needs the sRGB profile"));
    ObjectBody body;
    body.raw("<</Type/OutputIntent/S/GTS_PDFA1/OutputConditionIdentifier")
        .str(pdf_text_string(tindrel_color::cms::kSrgbName))
        .raw("/Info")
        .str(pdf_text_string(tindrel_color::cms::kSrgbName))
        .raw("/DestOutputProfile " + tl::num::integer(std::uint64_t(held->second)) + " 0 R>>");
    return tl::num::integer(std::uint64_t(file.add(std::move(body)))) + " 0 R";
  }
  // Both skip and no_intent end here; neither puts an intent in the file.
  if (plan.mode != OutputIntentPlan::Mode::intent) return std::string();
  ObjectBody body;
  body.raw("<</Type/OutputIntent/S/GTS_PDFX/OutputConditionIdentifier").str(pdf_text_string(plan.condition_identifier));
  if (!plan.output_condition.empty()) body.raw("/OutputCondition").str(pdf_text_string(plan.output_condition));
  if (!plan.registry_name.empty()) body.raw("/RegistryName").str(pdf_text_string(plan.registry_name));
  if (!plan.info.empty()) body.raw("/Info").str(pdf_text_string(plan.info));
  if (plan.profile) {
    const auto held = std::find_if(embedded.begin(), embedded.end(), [&](const auto& e) { return e.first == plan.profile->name; });
    // A profile the file already holds is shared, not embedded a second time.
    if (held != embedded.end()) {
      body.raw("/DestOutputProfile " + tl::num::integer(std::uint64_t(held->second)) + " 0 R");
    } else {
      auto icc = tindrel_color::cms::output_intent_profile(plan.profile->name);
      if (!icc) return std::unexpected(output_intent_profile_error(icc.error().display()));
      // The stream goes in before the intent, whose dictionary needs its object number. /N is the
      // number of components, 3 for RGB and 4 for CMYK.
      auto num = file.add_stream(ObjectBody{}.raw("<</N " + tl::num::integer(std::int64_t(plan.profile->components)) + ">>"), **icc, true);
      if (!num) return std::unexpected(output_intent_io_error(num.error().message));
      body.raw("/DestOutputProfile " + tl::num::integer(std::uint64_t(*num)) + " 0 R");
    }
  }
  body.raw(">>");
  return tl::num::integer(std::uint64_t(file.add(std::move(body)))) + " 0 R";
}

namespace {

std::optional<Bytes> inflate_limited(ByteView data, std::uint64_t limit) {
  auto r = tl::inflate::zlib(data, {.limit = limit});
  // Partial output is thrown away: whatever didn't run to a proper finish gives none, which
  // uses_device_cmyk takes as a yes.
  if (r.end != tl::inflate::End::Finished) return std::nullopt;
  return std::move(r.bytes);
}

// Includes the null byte, which PDF counts as white space.
bool is_space(std::uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }

bool content_uses_cmyk(std::string_view text) {
  if (text.find("/DeviceCMYK") != std::string_view::npos) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Looks for k and K, the operators that set CMYK fill and stroke colours, standing alone: "0 0
    // 0 1 k" matches, the k in "/Pk" doesn't. A name or an array may follow an operator without a
    // space, hence the slash and the bracket.
    if ((c == 'k' || c == 'K') && (i == 0 || is_space(std::uint8_t(text[i - 1]))) &&
        (i + 1 == text.size() || is_space(std::uint8_t(text[i + 1])) || text[i + 1] == '/' || text[i + 1] == '['))
      return true;
  }
  return false;
}

}  // namespace

// Tells whether the objects held by the writer use DeviceCMYK, in a dictionary or in drawing
// operators. When a stream can't be read the answer is yes.
bool uses_device_cmyk(const PdfFileWriter& file) {
  for (const auto& object : file.objects()) {
    if (!object) continue;
    std::string dict;
    // Only the text parts of the body are joined; the other kinds of part aren't searched.
    for (const auto& part : object->body.parts)
      if (const auto* text = std::get_if<std::string>(&part)) dict += *text;
    if (dict.find("/DeviceCMYK") != std::string::npos) return true;
    if (!object->stream) continue;
    // Pictures name their space in the dictionary; fonts and profiles draw nothing.
    if (dict.find("/Subtype/Image") != std::string::npos || dict.find("/Length1") != std::string::npos ||
        dict.find("/Subtype/OpenType") != std::string::npos || dict.find("/Subtype/CIDFontType0C") != std::string::npos ||
        dict.find("/N ") != std::string::npos || dict.find("/Type/Metadata") != std::string::npos ||
        dict.find("/Type/EmbeddedFile") != std::string::npos)
      continue;
    // Plain streams are copied and Flate ones unpacked up to 1 GiB. Any other filter leaves this
    // empty, which counts as a use below.
    std::optional<Bytes> plain;
    if (object->filter.empty()) plain = *object->stream;
    else if (object->filter == "/FlateDecode") plain = inflate_limited(*object->stream, 1ull << 30);
    if (!plain || content_uses_cmyk(as_text(*plain))) return true;
  }
  return false;
}

// Hashes each page's media box and then its content, so changing either, or the order of the
// pages, changes the result. The box goes in as text, its four numbers in square brackets with
// single spaces, so a change in number formatting would change the hash too.
std::string page_hash(const std::vector<HashedPage>& pages) {
  tl::hash::Fnv1a64 h;
  for (const auto& p : pages) {
    std::string box = "[";
    for (std::size_t i = 0; i < 4; ++i) box += (i ? " " : "") + tl::num::plain(p.media_box[i]);
    box += "]";
    h.add(as_bytes(box));
    h.add(p.content);
  }
  return tl::hash::hex16(h.h);
}

std::expected<std::string, EngineError> editing_attachment(PdfFileWriter& file, ByteView native, bool compress,
                                                           std::optional<std::int64_t> date, const std::string& hash) {
  ObjectBody params;
  // #2F is a slash written inside a PDF name, giving application/json. /Size is the length before
  // compression.
  params.raw("<</Type/EmbeddedFile/Subtype/application#2Fjson/Params<</Size " +
             tl::num::integer(std::uint64_t(native.size())));
  if (date) params.raw("/ModDate").str(pdf_date(*date));
  params.raw(">>>>");
  auto stream = file.add_stream(std::move(params), native, compress);
  // Returns before the file specification is added, so none is left pointing at a missing stream.
  if (!stream) return std::unexpected(stream.error());
  ObjectBody spec;
  spec.raw("<</Type/Filespec/F").str(kEditingName).raw("/UF").str(kEditingName).raw("/Desc");
  // The hash is the end of the description, right after the fixed text, so it can be read back
  // from there.
  spec.literal(std::string(kEditingDescription) + hash);
  spec.raw("/AFRelationship/Source/EF<</F " + tl::num::integer(std::uint64_t(*stream)) + " 0 R/UF " +
           tl::num::integer(std::uint64_t(*stream)) + " 0 R>>>>");
  const auto num = file.add(std::move(spec));
  // The name and reference form one entry of the embedded files name tree; the key is written in
  // hex and needs no escaping.
  return hex_string(as_bytes(kEditingName)) + " " + tl::num::integer(std::uint64_t(num)) + " 0 R";
}

}  // namespace tindrel_pdf::exporting
