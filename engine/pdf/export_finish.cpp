// Finishing the file once every page is written: the page group, the resource dictionary every
// page and form shares, the page tree, the metadata and catalog, encryption, and the bytes.
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/numbers.hpp"
#include "engine/color/profiles.hpp"
#include "engine/pdf/edits.hpp"
#include "engine/pdf/export_conformance.hpp"
#include "engine/pdf/export_context.hpp"
#include "engine/pdf/export_linearize.hpp"
#include "engine/pdf/layers.hpp"
#include "engine/pdf/security.hpp"

namespace tindrel_pdf::exporting {

namespace {

// The layers' optional-content groups, by the references the resources and the catalog use.
struct LayerRefs {
  std::string properties, ocgs, off, locked;
};

// The page group: isolated for an isolated or knockout page (not in PDF 1.3 files); with CMYK
// blending, one in CMYK when a top-level layer uses transparency; else none.
void close_page_dictionaries(ExportDocument& out, const ExportContext& w) {
  const Document& doc = w.doc;
  std::string group;
  if (!out.pdf13 && (doc.page_isolated || doc.page_knockout))
    group = "/Group<</S/Transparency/CS/" + std::string(w.cmyk_blend ? "DeviceCMYK" : "DeviceRGB") + "/I true>>";
  else if (w.cmyk_blend && std::any_of(doc.layers.begin(), doc.layers.end(), [](const NodeRef& l) { return l && uses_transparency(*l); }))
    group = "/Group<</S/Transparency/CS/DeviceCMYK>>";
  for (auto& [pobj, dict] : out.page_dicts) out.file.set(pobj, ObjectBody{}.raw(dict + group + ">>"));
}

LayerRefs write_layer_groups(ExportDocument& out, const ExportContext& w) {
  LayerRefs refs;
  auto& [properties, ocgs, off, locked] = refs;
  std::unordered_map<std::size_t, std::uint32_t> groups;
  for (std::size_t i = 0; i < w.layer_entries.size(); ++i) groups[i] = w.layer_entries[i].object;
  for (std::size_t i = 0; i < w.layer_entries.size(); ++i) {
    const auto& e = w.layer_entries[i];
    ObjectBody ocg;
    ocg.raw("<</Type/OCG/Name").str(pdf_text_string(e.name));
    ocg.raw(std::string("/Usage<</View<</ViewState/") + (e.visible ? "ON" : "OFF") + ">>/Print<</PrintState/" +
            (e.printable ? "ON" : "OFF") + ">>>>>>");
    out.file.set(e.object, std::move(ocg));
    const std::string ref = tl::num::integer(std::uint64_t(e.object)) + " 0 R";
    properties += *layer_properties_entry(groups, i);
    ocgs += ref + " ";
    if (!e.visible) off += ref + " ";
    if (e.locked) locked += ref + " ";
  }
  return refs;
}

// The default colour spaces, their profiles added to `icc_streams` by name and stream object (an
// output intent reuses them).
std::expected<std::string, PdfError> write_default_spaces(ExportDocument& out, const ExportContext& w,
                                                         std::vector<std::pair<std::string, std::uint32_t>>& icc_streams) {
  const ExportSettings& s = w.settings;
  // RGB tagged as sRGB: at PDF/A-2b, PDF/X-3 and X-4 always, without a level when the settings ask
  // for it (PDF/X-1a files hold no ICC-based colour).
  const bool tag_rgb = s.standard == 1 || s.standard == 3 || s.standard == 4 || (s.standard == 0 && out.colors.rgb_tagging);
  std::string default_rgb;
  if (tag_rgb) {
    auto icc = tindrel_color::cms::output_intent_profile(tindrel_color::cms::kSrgbName);
    if (!icc) return std::unexpected(PdfError::write("the sRGB profile can't be embedded: " + icc.error().display()));
    auto num = out.file.add_stream(ObjectBody{}.raw("<</N 3/Alternate/DeviceRGB>>"), **icc, true);
    if (!num) return std::unexpected(num.error());
    default_rgb = "/DefaultRGB[/ICCBased " + tl::num::integer(std::uint64_t(*num)) + " 0 R]";
    icc_streams.emplace_back(tindrel_color::cms::kSrgbName, *num);
  }
  // Where RGB is tagged, CMYK is tagged with the CMYK profile too, when it can be embedded and
  // anything is drawn in CMYK (a PDF/X intent embeds the same profile anyway).
  std::string default_cmyk;
  if (tag_rgb && (is_pdfx(s.standard) || uses_device_cmyk(out.file))) {
    const auto icc = export_color::cmyk_profile(out.colors);
    // A PDF/A file's CMYK needs its profile: its output intent is RGB.
    if (!icc && s.standard == 1)
      return std::unexpected(PdfError::write("the CMYK profile " + out.colors.cmyk_profile_name +
                                             " can't be embedded, and a PDF/A file's CMYK colours need it"));
    if (!icc) {
      const std::string note = export_color::cmyk_profile_note(out.colors);
      if (std::find(out.notes.begin(), out.notes.end(), note) == out.notes.end()) out.notes.insert(out.notes.begin(), note);
    } else {
      auto num = out.file.add_stream(ObjectBody{}.raw("<</N 4/Alternate/DeviceCMYK>>"), **icc, true);
      if (!num) return std::unexpected(num.error());
      default_cmyk = "/DefaultCMYK[/ICCBased " + tl::num::integer(std::uint64_t(*num)) + " 0 R]";
      icc_streams.emplace_back(tindrel_color::cms::profile_by_name(out.colors.cmyk_profile_name)->name, *num);
    }
  }
  return default_rgb + default_cmyk;
}

// The one resource dictionary of every page and form.
std::expected<LayerRefs, PdfError> write_resources(ExportDocument& out, ExportContext& w,
                                                   std::vector<std::pair<std::string, std::uint32_t>>& icc_streams) {
  std::string res = "<</ProcSet[/PDF/Text/ImageB/ImageC]";
  if (!w.gstate_objects.empty()) {
    res += "/ExtGState<<";
    for (const auto& [name, num] : w.gstate_objects) res += pdf_name(name) + " " + tl::num::integer(std::uint64_t(num)) + " 0 R";
    res += ">>";
  }
  std::string xobjects, shadings;
  for (const auto& [name, num] : w.names) {
    const std::string ref = pdf_name(name) + " " + tl::num::integer(std::uint64_t(num)) + " 0 R";
    (name.starts_with("Sh") ? shadings : xobjects) += ref;
  }
  if (!xobjects.empty()) res += "/XObject<<" + xobjects + ">>";
  if (!shadings.empty()) res += "/Shading<<" + shadings + ">>";
  LayerRefs layers = write_layer_groups(out, w);
  if (!layers.properties.empty()) res += "/Properties<<" + layers.properties + ">>";
  auto defaults = write_default_spaces(out, w, icc_streams);
  if (!defaults) return std::unexpected(defaults.error());
  if (!w.spaces.empty() || !defaults->empty()) {
    res += "/ColorSpace<<" + *defaults;
    for (const auto& [spot, entry] : w.spaces) res += pdf_name(entry.first) + " " + tl::num::integer(std::uint64_t(entry.second)) + " 0 R";
    res += ">>";
  }
  auto fonts = w.embed.finish(out.file);
  if (!fonts) return std::unexpected(fonts.error());
  if (!fonts->empty()) {
    res += "/Font<<";
    for (const auto& [name, num] : *fonts) res += pdf_name(name) + " " + tl::num::integer(std::uint64_t(num)) + " 0 R";
    res += ">>";
  }
  res += ">>";
  out.file.set(out.resources, ObjectBody{}.raw(res));
  return layers;
}

void write_page_tree(ExportDocument& out) {
  std::string kids;
  for (const auto p : out.page_objects) kids += tl::num::integer(std::uint64_t(p)) + " 0 R ";
  if (!kids.empty()) kids.pop_back();
  out.file.set(out.pages, ObjectBody{}.raw("<</Type/Pages/Kids[" + kids + "]/Count " +
                                       tl::num::integer(std::uint64_t(out.page_objects.size())) + ">>"));
}

struct Catalog {
  std::uint32_t info = 0;
  std::string dict;
};

// The document information, the XMP metadata, the output intent, the layer tree and the editing
// data, and the catalog that names them.
std::expected<Catalog, PdfError> write_catalog(ExportDocument& out, const ExportContext& w, LayerRefs layers,
                                               const std::vector<std::pair<std::string, std::uint32_t>>& icc_streams) {
  const ExportSettings& s = w.settings;
  auto& [properties, ocgs, off, locked] = layers;
  ConformanceInfo conf{s.standard, out.title, out.date ? xmp_date(*out.date) : std::string(), out.colors.output_intent.trapped};
  // The trapping and PDF/X entries lead, as when they are inserted after the dictionary's `<<`.
  ObjectBody info;
  info.raw("<<" + trapped_info_entry(conf) + pdfx_info_entries(conf) + "/Creator").str("Tindrel").raw("/Producer").str("Tindrel");
  if (!out.title.empty()) info.raw("/Title").str(pdf_text_string(out.title));
  if (out.date) info.raw("/CreationDate").str(pdf_date(*out.date).substr(0, 16) + "+00'00'");
  info.raw(">>");
  const std::uint32_t info_obj = out.file.add(std::move(info));

  std::string catalog_dict = "<</Type/Catalog/Pages " + tl::num::integer(std::uint64_t(out.pages)) + " 0 R";
  {
    const std::string xmp = xmp_packet(conf);
    auto meta = out.file.reserve();
    if (auto r = out.file.set_stream(meta, ObjectBody{}.raw("<</Type/Metadata/Subtype/XML>>"), as_bytes(xmp), false, true); !r)
      return std::unexpected(r.error());
    catalog_dict += "/Metadata " + tl::num::integer(std::uint64_t(meta)) + " 0 R";
  }
  if (auto oi = output_intent(out.file, out.colors.output_intent, icc_streams); !oi) return std::unexpected(oi.error());
  else if (!oi->empty()) catalog_dict += "/OutputIntents[" + *oi + "]";
  if (w.layers_on) {
    for (auto* list : {&ocgs, &off, &locked})
      if (!list->empty()) list->pop_back();
    // The layer tree, the topmost layer of each level first.
    std::function<std::string(std::optional<std::size_t>)> order = [&](std::optional<std::size_t> parent) {
      std::string text;
      for (std::size_t i = w.layer_entries.size(); i-- > 0;) {
        if (w.layer_entries[i].parent != parent) continue;
        if (!text.empty()) text += " ";
        text += tl::num::integer(std::uint64_t(w.layer_entries[i].object)) + " 0 R";
        const std::string below = order(i);
        if (!below.empty()) text += " [" + below + "]";
      }
      return text;
    };
    std::string d = "/Name(Layers)/Order[" + order(std::nullopt) + "]";
    if (!off.empty()) d += "/OFF[" + off + "]";
    if (!locked.empty()) d += "/Locked[" + locked + "]";
    if (s.standard == 0) d += "/AS[<</Event/Print/OCGs[" + ocgs + "]/Category[/Print]>>]";
    catalog_dict += "/OCProperties<</OCGs[" + ocgs + "]/D<<" + d + ">>>>";
  }
  if (out.editing) {
    auto att = editing_attachment(out.file, *s.native_document, s.compress, out.date, page_hash(out.hashed_pages));
    if (!att) return std::unexpected(att.error());
    catalog_dict += "/Names<</EmbeddedFiles<</Names[" + *att + "]>>>>";
  }
  catalog_dict += ">>";
  out.file.set(out.catalog, ObjectBody{}.raw(catalog_dict));
  return Catalog{info_obj, std::move(catalog_dict)};
}

// The file's bytes, encrypted when a password is set, laid out for fast web view when that is asked
// and can be made.
std::expected<Bytes, PdfError> serialise_document(ExportDocument& out, const ExportContext& w, const Catalog& cat) {
  const ExportSettings& s = w.settings;
  const std::uint32_t info_obj = cat.info;
  const std::string& catalog_dict = cat.dict;
  std::array<std::uint8_t, 16> id{};
  {
    const std::string seed = out.title + (out.date ? tl::num::integer(*out.date) : std::string()) + tl::num::integer(std::uint64_t(out.page_objects.size()));
    id = md5_of({as_bytes(seed)});
  }
  std::optional<FileSecurity> security;
  if (!s.security.open_password.empty() || !s.security.permissions_password.empty()) {
    EncryptionSettings es;
    es.open_password = s.security.open_password;
    es.permissions_password = s.security.permissions_password;
    es.allow_copy = s.security.allow_copy;
    es.allow_screen_readers = s.security.allow_accessibility;
    es.plaintext_metadata = s.security.plain_metadata;
    es.printing = s.security.printing;
    es.changes = s.security.changes;
    // The passwords enter the seed: without them the draws stay unguessable even from the file.
    auto random = PdfRandom::seeded(as_bytes(es.open_password), as_bytes(es.permissions_password), id);
    // The identifier enters the file key: drawn afresh, two files that share a title, a date, a page
    // count and the passwords do not share an RC4 key stream.
    id = random.next_bytes16();
    auto setup = setup_encryption(es, s.pdf_version, id, random);
    if (!setup) return std::unexpected(setup.error());
    security = FileSecurity{std::move(*setup)};
    // AES-256 in a PDF 1.7 file is Adobe's extension level 8 of 1.7.
    if (s.pdf_version == 4 && security->setup.cipher == CipherKind::Aes256)
      out.file.set(out.catalog, ObjectBody{}.raw("<</Extensions<</ADBE<</BaseVersion/1.7/ExtensionLevel 8>>>>" + catalog_dict.substr(2)));
  }
  const std::string_view version =
      s.pdf_version == 0 || s.standard == 2 || s.standard == 3 ? "1.3" : version_number(s.pdf_version);
  std::expected<Bytes, PdfError> bytes = std::unexpected(PdfError::write("not written"));
  if (s.fast_web_view) {
    bytes = serialise_linearized(out.file, version, {out.catalog, info_obj, out.page_objects, {out.pages}}, id, security);
    // The plain layout stays when the fast one can't be made.
    if (!bytes) add_note(out.final_notes, "the file isn't optimized for fast web view: " + bytes.error().text());
  }
  if (!bytes) bytes = out.file.serialise(version, out.catalog, info_obj, id, security);
  if (!bytes) return std::unexpected(bytes.error());
  return bytes;
}

}  // namespace

std::expected<Bytes, PdfError> finish_document(ExportDocument& out, ExportContext& w, std::vector<std::string>& notes) {
  close_page_dictionaries(out, w);
  std::vector<std::pair<std::string, std::uint32_t>> icc_streams;
  auto layers = write_resources(out, w, icc_streams);
  if (!layers) return std::unexpected(layers.error());
  write_page_tree(out);
  auto catalog = write_catalog(out, w, std::move(*layers), icc_streams);
  if (!catalog) return std::unexpected(catalog.error());
  auto bytes = serialise_document(out, w, *catalog);
  if (!bytes) return std::unexpected(bytes.error());
  for (auto& note : out.notes) add_note(notes, note);
  if (auto r = check_conformance(*bytes, w.settings.standard, w.settings.pdf_version); !r) return std::unexpected(r.error());
  return bytes;
}

}  // namespace tindrel_pdf::exporting
