// The root record of a document file.
#include "engine/doc/read_document.hpp"

#include <array>

#include "common/base64.hpp"
#include "engine/doc/records_node.hpp"

namespace tindrel_doc::json_read {

namespace {

struct SymbolRepr {
  std::string name;
  NodeRef art;
};
struct ImageRepr {
  std::string key;
  std::string media_type;
  SharedBytes data;
};
// Flat mirror of the root record, used in both directions: document_from_value moves its members
// into a Document, and document_to_json fills one from a Document. Images are a list here, each
// carrying its key.
struct DocumentRepr {
  std::string name = "Untitled-1";
  std::vector<Artboard> artboards;
  Children layers;
  std::vector<SymbolRepr> symbols;
  std::vector<ImageRepr> images;
  tl::json::Value metadata = tl::json::Value::object();
  double raster_resolution = 72.0;
  std::uint64_t next_id = 2;
  bool cmyk = false;
  bool page_isolated = false;
  bool page_knockout = false;
  bool keep_lab = true;
};

// Image bytes as standard base64 (padding optional).
struct Base64Bytes {
  // Starts as an empty buffer and not as a null pointer, because the writer dereferences it.
  SharedBytes bytes = std::make_shared<const Bytes>();
  Base64Bytes() = default;
  Base64Bytes(SharedBytes b) : bytes(std::move(b)) {}
  operator SharedBytes() const { return bytes; }
};

}  // namespace

template <>
struct Reader<Base64Bytes> {
  static Base64Bytes read(const BufferedValue& v, Ctx) {
    // A value of the wrong kind is described in the message, but text that fails to decode is not
    // quoted back, as it may be very long.
    if (v.kind() != BufferedValue::Kind::String) fail(invalid_type(v, "base64 text"));
    auto out = tl::base64::decode(v.as_string(), {.padding_optional = true});
    if (!out) fail("invalid value: a string that is not base64 text, expected base64 text");
    return SharedBytes(std::make_shared<const Bytes>(std::move(*out)));
  }
};
template <>
struct Writer<Base64Bytes> {
  static tl::json::Value write(const Base64Bytes& b) { return tl::base64::encode(*b.bytes); }
};

// The metadata is a map of any JSON.
struct MetadataSlot {
  // Wrapping the generic value gives the field its own reader, which insists on a map at the top
  // and leaves everything below it free.
  tl::json::Value v = tl::json::Value::object();
  MetadataSlot() = default;
  MetadataSlot(tl::json::Value x) : v(std::move(x)) {}
  operator tl::json::Value() const { return v; }
};
template <>
struct Reader<MetadataSlot> {
  static MetadataSlot read(const BufferedValue& v, Ctx) {
    if (v.kind() != BufferedValue::Kind::Map) fail(invalid_type(v, "a map"));
    return to_generic(v);
  }
};
template <>
struct Writer<MetadataSlot> {
  static tl::json::Value write(const MetadataSlot& m) { return m.v; }
};

template <>
struct Record<Artboard> {
  static constexpr const char* name = "Artboard";
  static constexpr auto fields = std::tuple{req("name", &Artboard::name), req("x", &Artboard::x), req("y", &Artboard::y),
                                            req("width", &Artboard::width), req("height", &Artboard::height)};
};
template <>
struct Record<SymbolRepr> {
  static constexpr const char* name = "SymbolDef";
  static constexpr auto fields = std::tuple{req("name", &SymbolRepr::name), req("art", &SymbolRepr::art)};
};
// The bytes go through Base64Bytes in both directions; its implicit conversions let the member
// itself stay a plain SharedBytes.
template <>
struct Record<ImageRepr> {
  [[maybe_unused]] static constexpr const char* name = "EmbeddedImage";
  static constexpr auto fields = std::tuple{req("key", &ImageRepr::key), req("media_type", &ImageRepr::media_type),
                                            req_as<Base64Bytes>("data", &ImageRepr::data)};
};
// An image read while the tree is built (see DocumentShape) is held; otherwise read as a record.
template <>
struct Reader<ImageRepr> {
  // A held image with no value is a decoding failure kept from parsing, and its message is raised
  // here, when the record is read. The cast is unchecked, so whatever holds a value in an image's
  // place must hold an ImageRepr. The copy shares the decoded bytes through their pointer.
  static ImageRepr read(const BufferedValue& v, Ctx ctx) {
    if (v.kind() == BufferedValue::Kind::Held) {
      if (!v.held_value()) fail(v.as_string());
      return *static_cast<const ImageRepr*>(v.held_value().get());
    }
    return read_record<ImageRepr>(v, ctx, "struct EmbeddedImage");
  }
};

namespace {
// Beside the nodes, each embedded image is decoded as soon as its text ends, so the tree never
// holds more than one image's text.
class DocumentShape : public NodeTreeShape {
 public:
  // These must stay apart from the role numbers of NodeTreeShape, since every parent role from 100
  // up is handled in this class.
  static constexpr int kImages = 100, kImage = 101;
  DocumentShape() : NodeTreeShape(kRoot) {}
  // Only the "images" entry of the root leads to image roles, and each element below it gets the
  // same one. The contents of an image get role 0, so nothing inside it is followed further.
  int child_role(int parent, const std::string* key, std::size_t index) const override {
    if (parent == kRoot && key && *key == "images") return kImages;
    if (parent == kImages) return kImage;
    if (parent >= kImages) return 0;
    return NodeTreeShape::child_role(parent, key, index);
  }
  bool finishes(int role) const override { return role == kImage || NodeTreeShape::finishes(role); }
  void finish(int role, BufferedValue& value, int depth) const override {
    if (role != kImage) return NodeTreeShape::finish(role, value, depth);
    // Taken before the value is replaced, so that a later type error can still say whether the
    // text held a sequence or a map.
    const bool was_seq = value.kind() == BufferedValue::Kind::Seq;
    try {
      // The value is still an ordinary container at this point, so the reader takes its record
      // branch and decodes the base64 text. Assigning the result to value then releases that text.
      auto image = std::make_shared<const ImageRepr>(Reader<ImageRepr>::read(value, Ctx{Form::Tree, depth}));
      value = BufferedValue::held(std::move(image), was_seq);
    } catch (Fail& f) {
      // The failure is stored in place of the image so that parsing goes on; ImageRepr's reader
      // throws it later.
      value = BufferedValue::held_failure(std::move(f.message), was_seq);
    }
  }
};
}  // namespace

// Only "layers" is declared as required.
template <>
struct Record<DocumentRepr> {
  using D = DocumentRepr;
  static constexpr const char* name = "Document";
  static constexpr auto fields = std::tuple{
      def("name", &D::name),
      def("artboards", &D::artboards),
      req("layers", &D::layers),
      def("symbols", &D::symbols),
      def("images", &D::images),
      def_as<MetadataSlot>("metadata", &D::metadata),
      def("raster_resolution", &D::raster_resolution),
      def("next_id", &D::next_id),
      def("cmyk", &D::cmyk),
      def("page_isolated", &D::page_isolated),
      def("page_knockout", &D::page_knockout),
      def("keep_lab", &D::keep_lab)};
};

}  // namespace tindrel_doc::json_read

namespace tindrel_doc {

namespace jr = json_read;

std::expected<Document, jr::DocReadError> document_from_value(const jr::BufferedValue& root) {
  auto repr = jr::read_tree<jr::DocumentRepr>(root);
  if (!repr) return std::unexpected(repr.error());
  // The colour mode has to be given at construction, because it decides which swatches and graphic
  // styles the document starts with. The members set below then replace the rest.
  Document d = Document::make_with(0.0, 0.0, repr->cmyk);
  d.name = std::move(repr->name);
  d.artboards = std::move(repr->artboards);
  d.layers = std::move(repr->layers);
  for (auto& s : repr->symbols) d.symbols.push_back(SymbolDef{std::move(s.name), std::move(s.art)});
  // If two images share a key, the later one in the file wins.
  for (auto& i : repr->images)
    d.images.insert_or_assign(std::move(i.key), EmbeddedImage{std::move(i.media_type), std::move(i.data), nullptr});
  d.metadata = tl::Arc<JsonMap>::make(std::move(repr->metadata));
  d.raster_resolution = repr->raster_resolution;
  d.next_id = repr->next_id;
  d.page_isolated = repr->page_isolated;
  d.page_knockout = repr->page_knockout;
  d.keep_lab = repr->keep_lab;
  // Ids from the file stay below the counter.
  d.max_id();
  return d;
}

// Works in two steps: nodes and images are converted while the text is parsed, then the root
// record is read from the finished tree. A syntax or depth error returns before any record is
// read.
std::expected<Document, jr::DocReadError> document_from_text(std::string_view text) {
  auto tree = jr::parse_tree(text, jr::DocumentShape());
  if (!tree) return std::unexpected(tree.error());
  return document_from_value(*tree);
}

// Copies the document's members into the record and leaves the document as it was. A member added
// to DocumentRepr must be copied here and in document_from_value, or it is lost on a round trip.
tl::json::Value document_to_json(const Document& doc) {
  jr::DocumentRepr r;
  r.name = doc.name;
  r.artboards = doc.artboards;
  r.layers = doc.layers;
  for (const auto& s : doc.symbols) r.symbols.push_back({s.name, s.art});
  for (const auto& [key, image] : doc.images) r.images.push_back({key, image.media_type, image.data});
  r.metadata = *doc.metadata;
  r.raster_resolution = doc.raster_resolution;
  r.next_id = doc.next_id;
  r.cmyk = doc.cmyk;
  r.page_isolated = doc.page_isolated;
  r.page_knockout = doc.page_knockout;
  r.keep_lab = doc.keep_lab;
  return jr::to_json(r);
}

}  // namespace tindrel_doc
