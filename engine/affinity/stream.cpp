// The document stream parser: one pass, every read bounds-checked, nesting, value, object and class
// chain limits checked before the storage they guard is allocated.
#include "engine/affinity/stream.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

namespace tindrel_affinity {

namespace {

// Invalid sequences become U+FFFD, one per maximal ill-formed part.
std::string utf8_lossy(std::span<const std::uint8_t> s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint8_t b = s[i];
    if (b < 0x80) {
      out.push_back(char(b));
      ++i;
      continue;
    }
    std::size_t len = 0;
    // Only the second byte has a narrower range: E0 and F0 raise the lower bound to refuse
    // overlong forms, ED lowers the upper one to refuse surrogates, and F4 stops at U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // Counts the bytes that fit so far and is at least 1, so the loop always advances. E2 82 41
    // stops at n = 2, giving one replacement character and then the letter A.
    std::size_t n = 1;
    if (len) {
      while (n < len && i + n < s.size()) {
        std::uint8_t c = s[i + n];
        if (c < (n == 1 ? lo : 0x80) || c > (n == 1 ? hi : 0xBF)) break;
        ++n;
      }
    }
    if (len && n == len) out.append(reinterpret_cast<const char*>(s.data() + i), len);
    else out.append("\xEF\xBF\xBD");
    i += n;
  }
  return out;
}

// Codes 11 to 20 and 26 to 30 are refused, as is everything above 117. The array bit must already
// be masked off.
bool known_type(std::uint8_t t) {
  return t >= 1 && t <= 117 && !(t >= 11 && t <= 20) && !(t >= 26 && t <= 30);
}

// Lower bound in bytes for one array element, used to refuse an impossible count before memory is
// reserved. Strings count only their length prefix. Packed bools and type 44 are sized by
// read_array itself.
std::uint64_t min_element_size(std::uint8_t t) {
  switch (t) {
    case 2: case 6: case 42: return 2;
    case 3: case 7: case 9: case 47: case 52: case 43: case 46: return 4;
    case 4: case 8: case 10: return 8;
    default: break;
  }
  // These three ranges hold two to six numbers each: type 21 takes 8 bytes, type 25 takes 24, and
  // type 40 takes 48.
  if (t >= 21 && t <= 25) return (t - 19) * 4u;
  if (t >= 31 && t <= 35) return (t - 29) * 4u;
  if (t >= 36 && t <= 40) return (t - 34) * 8u;
  if (t >= 53 && t <= 116) return t - 52u;
  return 1;
}

using Fields = std::vector<StreamField>;
template <class T> using Result = std::expected<T, AffinityError>;

// Expands to several statements and declares two names in the current scope, so it cannot be the
// body of an unbraced if, and a case label needs its own block. The error leaves the calling
// function at once.
#define TRY_ASSIGN(var, expr)                          \
  auto var##_r = (expr);                               \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

#define TRY(expr)                                   \
  do {                                              \
    auto r_ = (expr);                               \
    if (!r_) return std::unexpected(r_.error());    \
  } while (0)

// Serves for one parse, because run() moves the graph out. The input bytes are viewed, not copied,
// and must outlive the parser. Any error abandons the whole parse, so no method restores state on
// failure.
class StreamParser {
 public:
  // Every value but a packed bool or an empty array element takes at least one byte of the stream, so
  // more than eight values a byte can only come from elements that cost nothing to declare: such a
  // count is refused before it is built.
  StreamParser(std::span<const std::uint8_t> data, const StreamLimits& limits) : data_(data), lim_(limits) {
    // A stream of 1,000 bytes may hold at most 8,064 values, even if the caller allows more.
    lim_.values = std::min<std::uint64_t>(lim_.values, 8 * std::uint64_t(data.size()) + 64);
  }

  // The header is four signature bytes, a little-endian 16-bit version and the root class at
  // offset 6. Fields begin at offset 16 in version 2 and at 12 in versions 0 and 1. Parsing ends
  // with the root's field list; bytes after it are not looked at.
  Result<ObjectGraph> run() {
    if (data_.size() < 4) return std::unexpected(damaged("truncated data"));
    if (!(data_[0] == 0x00 && data_[1] == 0xFF && data_[2] == 0x4B && data_[3] == 0x53))
      return std::unexpected(damaged("document stream signature"));
    if (data_.size() < 6) return std::unexpected(damaged("truncated data"));
    std::uint16_t version = std::uint16_t(data_[4] | (data_[5] << 8));
    if (version > 2) return std::unexpected(unsupported("document stream version"));
    std::size_t start = version == 2 ? 16 : 12;
    if (data_.size() < start) return std::unexpected(damaged("truncated data"));
    pos_ = 6;
    // Dereferenced without a test because at least 12 bytes are known to be present and this read
    // ends at offset 10.
    std::uint32_t root_class = *u32();
    pos_ = start;
    StreamObject root;
    root.classes = {root_class};
    root.klass = root_class;
    root.origin = 0;
    // The root is added before its fields are read, which gives it index 0; objects found inside
    // it follow.
    TRY_ASSIGN(idx, push_object(std::move(root)));
    TRY_ASSIGN(fields, read_fields(true, root_class));
    // Reached again by index, since adding nested objects may have moved the vector's storage.
    graph_.objects[idx].fields = std::move(fields);
    graph_.root = 0;
    return std::move(graph_);
  }

 private:
  std::span<const std::uint8_t> data_;
  StreamLimits lim_;
  std::size_t pos_ = 0;
  ObjectGraph graph_;
  // Maps an identifier from the stream to the object's index in the graph.
  std::unordered_map<std::uint32_t, std::size_t> ids_;
  std::size_t depth_ = 0;
  // Running total over the whole stream, never reduced: each field counts once, and an array adds
  // its elements on top.
  std::uint64_t values_ = 0;

  // pos_ never passes the end of the data, so the subtraction cannot wrap.
  std::size_t left() const { return data_.size() - pos_; }

  // The 64-bit length is compared with the remaining bytes before it is narrowed or added, so a
  // huge length fails here instead of wrapping. The result is a view into the input.
  Result<std::span<const std::uint8_t>> take(std::uint64_t n) {
    if (n > left()) return std::unexpected(damaged("truncated data"));
    auto s = data_.subspan(pos_, std::size_t(n));
    pos_ += std::size_t(n);
    return s;
  }
  Result<std::uint64_t> uint_le(int width) {
    TRY_ASSIGN(s, take(std::uint64_t(width)));
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= std::uint64_t(s[i]) << (8 * i);
    return v;
  }
  Result<std::uint8_t> u8() { TRY_ASSIGN(v, uint_le(1)); return std::uint8_t(v); }
  Result<std::uint16_t> u16() { TRY_ASSIGN(v, uint_le(2)); return std::uint16_t(v); }
  Result<std::uint32_t> u32() { TRY_ASSIGN(v, uint_le(4)); return std::uint32_t(v); }
  Result<void> skip(std::uint64_t n) {
    if (n > left()) return std::unexpected(damaged("truncated data"));
    pos_ += std::size_t(n);
    return {};
  }
  // Moves the sign bit to the top and shifts back arithmetically: the byte FE becomes −2.
  Result<std::int64_t> sint(int width) {
    TRY_ASSIGN(v, uint_le(width));
    int shift = 64 - 8 * width;
    return std::int64_t(v << shift) >> shift;
  }
  // NaN and infinity are let through here; the typed accessors further down reject them.
  Result<double> f32() {
    TRY_ASSIGN(v, u32());
    return double(std::bit_cast<float>(v));
  }
  Result<double> f64() {
    TRY_ASSIGN(v, uint_le(8));
    return std::bit_cast<double>(v);
  }
  Result<std::string> read_string() {
    TRY_ASSIGN(n, u32());
    TRY_ASSIGN(s, take(n));
    return utf8_lossy(s);
  }
  Result<std::vector<std::uint8_t>> read_bytes(std::uint64_t n) {
    TRY_ASSIGN(s, take(n));
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  Result<std::vector<double>> read_float_list(std::size_t n, bool wide) {
    // Takes the whole run once as a bounds check, before the vector is allocated, and then steps
    // back. The element reads below can therefore be dereferenced without a test.
    TRY_ASSIGN(s, take(std::uint64_t(n) * (wide ? 8 : 4)));
    (void)s;
    pos_ -= n * (wide ? 8 : 4);
    std::vector<double> out(n);
    for (auto& x : out) x = wide ? *f64() : *f32();
    return out;
  }

  // An index stays valid because objects are only appended; a reference would not survive the next
  // call.
  Result<std::size_t> push_object(StreamObject obj) {
    if (graph_.objects.size() >= lim_.objects) return std::unexpected(safety_limit("too many objects"));
    graph_.objects.push_back(std::move(obj));
    return graph_.objects.size() - 1;
  }

  // Reads fields until a type byte whose low seven bits are zero. Each field is a type byte, a
  // four-byte tag if the list is tagged, and the payload; the high bit marks an array, so 0x89 is
  // an array of type 9. The class is handed on for objects that carry none of their own.
  Result<Fields> read_fields(bool tagged, std::uint32_t klass) {
    // Objects nest through this function, so counting here bounds the recursion. The count is
    // taken back only on success, because a failure ends the parse.
    if (++depth_ > lim_.depth) return std::unexpected(safety_limit("objects nested too deeply"));
    Fields fields;
    for (;;) {
      TRY_ASSIGN(type, u8());
      std::uint8_t t = type & 0x7F;
      if (t == 0) break;
      if (values_ >= lim_.values) return std::unexpected(safety_limit("too many values in the document stream"));
      ++values_;
      std::uint32_t tag = 0;
      if (tagged) {
        TRY_ASSIGN(tg, u32());
        tag = tg;
      }
      if (type & 0x80) {
        TRY_ASSIGN(v, read_array(t, klass));
        fields.push_back({tag, std::move(v)});
      } else {
        TRY_ASSIGN(v, read_value(t, tagged, klass));
        fields.push_back({tag, std::move(v)});
      }
    }
    --depth_;
    return fields;
  }

  // Reads the count, then whatever the elements share, then the elements. The order of checks
  // matters: the count is held against the remaining bytes and the value limit before anything is
  // reserved.
  Result<StreamValue> read_array(std::uint8_t t, std::uint32_t klass) {
    if (!known_type(t)) return std::unexpected(unsupported("unknown field type in document stream"));
    if (t == 45 || t == 51 || t == 117) return std::unexpected(damaged("array of an unarrayable type"));
    std::uint64_t size = min_element_size(t);
    std::uint16_t enum_id = 0;
    std::uint32_t embedded_class = 0;
    std::uint32_t n = 0;
    if (t == 43 || t == 46) {
      TRY(skip(4));
    }
    {
      TRY_ASSIGN(count, u32());
      n = count;
    }
    // An enum array stores its identifier once, type 44 its element size and type 50 its class, so
    // the elements below omit them.
    if (t == 42) {
      TRY_ASSIGN(id, u16());
      enum_id = id;
    } else if (t == 44) {
      TRY_ASSIGN(s, u16());
      size = s;
    } else if (t == 50) {
      TRY_ASSIGN(c, u32());
      embedded_class = c;
      TRY(skip(2));
    }
    if (t == 41) {
      // Bools are packed eight to a byte and rounded up, so nine of them need two bytes.
      if ((std::uint64_t(n) + 7) / 8 > left()) return std::unexpected(damaged("truncated data"));
    } else if (std::uint64_t(n) * size > left()) {
      return std::unexpected(damaged("array longer than its data"));
    }
    // Type 44 may declare a size of zero, which passes the length check with any count; this limit
    // is then the only bound on the reservation.
    values_ += n;
    if (values_ > lim_.values) return std::unexpected(safety_limit("too many values in the document stream"));
    StreamValue::Array arr;
    try {
      arr.items.reserve(n);
    } catch (const std::bad_alloc&) {
      return std::unexpected(safety_limit("not enough memory for the document stream"));
    }
    if (t == 41) {
      TRY_ASSIGN(bits, take((std::uint64_t(n) + 7) / 8));
      // The lowest bit comes first, so element 9 is bit 1 of the second byte.
      for (std::uint32_t i = 0; i < n; ++i) arr.items.push_back({StreamValue::Bool{((bits[i / 8] >> (i % 8)) & 1) != 0}});
    } else if (t == 42) {
      for (std::uint32_t i = 0; i < n; ++i) {
        TRY_ASSIGN(v, u16());
        arr.items.push_back({StreamValue::Enum{v, enum_id}});
      }
    } else if (t == 43 || t == 46) {
      for (std::uint32_t i = 0; i < n; ++i) {
        TRY_ASSIGN(s, read_string());
        arr.items.push_back({StreamValue::Str{std::move(s)}});
      }
    } else if (t == 44) {
      for (std::uint32_t i = 0; i < n; ++i) {
        TRY_ASSIGN(b, read_bytes(size));
        arr.items.push_back({StreamValue::Bytes{std::move(b)}});
      }
    } else if (t == 50) {
      for (std::uint32_t i = 0; i < n; ++i) {
        // The class came with the array, so an element is just a marker and, unless null, its
        // fields.
        TRY_ASSIGN(v, read_embedded(true, embedded_class));
        arr.items.push_back(std::move(v));
      }
    } else {
      for (std::uint32_t i = 0; i < n; ++i) {
        // Elements may be objects even when the array itself sits in an untagged list. An element
        // is never an array itself, so arrays nest only by way of objects.
        TRY_ASSIGN(v, read_value(t, true, klass));
        arr.items.push_back(std::move(v));
      }
    }
    return StreamValue{std::move(arr)};
  }

  Result<StreamValue> read_value(std::uint8_t t, bool objects_allowed, std::uint32_t klass) {
    using V = StreamValue;
    // Together with the switch and the ranges after it, this leaves only types 53 to 116 for the
    // final byte run, so t − 52 lies between 1 and 64.
    if (!known_type(t)) return std::unexpected(unsupported("unknown field type in document stream"));
    switch (t) {
      case 1: { TRY_ASSIGN(v, uint_le(1)); return V{V::UInt{v}}; }
      case 2: { TRY_ASSIGN(v, uint_le(2)); return V{V::UInt{v}}; }
      case 3: case 47: case 52: { TRY_ASSIGN(v, uint_le(4)); return V{V::UInt{v}}; }
      case 4: { TRY_ASSIGN(v, uint_le(8)); return V{V::UInt{v}}; }
      case 5: { TRY_ASSIGN(v, sint(1)); return V{V::Int{v}}; }
      case 6: { TRY_ASSIGN(v, sint(2)); return V{V::Int{v}}; }
      case 7: { TRY_ASSIGN(v, sint(4)); return V{V::Int{v}}; }
      case 8: { TRY_ASSIGN(v, sint(8)); return V{V::Int{v}}; }
      case 9: { TRY_ASSIGN(v, f32()); return V{V::Float{v}}; }
      case 10: { TRY_ASSIGN(v, f64()); return V{V::Float{v}}; }
      case 41: { TRY_ASSIGN(v, u8()); return V{V::Bool{v != 0}}; }
      case 42: {
        TRY_ASSIGN(v, u16());
        TRY_ASSIGN(id, u16());
        return V{V::Enum{v, id}};
      }
      case 43: case 46: { TRY_ASSIGN(s, read_string()); return V{V::Str{std::move(s)}}; }
      case 44: {
        TRY_ASSIGN(n, u16());
        TRY_ASSIGN(b, read_bytes(n));
        return V{V::Bytes{std::move(b)}};
      }
      case 45: {
        TRY_ASSIGN(n, u32());
        TRY_ASSIGN(b, read_bytes(n));
        return V{V::LongBytes{std::move(b)}};
      }
      // An object without a class of its own: it takes the surrounding class, keeps its class list
      // empty and holds untagged fields that are told apart by position. It is added after its
      // fields, so objects nested in it get lower indices.
      case 48: {
        TRY_ASSIGN(fields, read_fields(false, klass));
        StreamObject o;
        o.fields = std::move(fields);
        o.klass = klass;
        o.origin = 3;
        TRY_ASSIGN(idx, push_object(std::move(o)));
        return V{V::Object{idx}};
      }
      case 49:
        // Types 49 and 50 may not appear as plain fields of an untagged list, whereas type 48 may.
        if (!objects_allowed) return std::unexpected(damaged("object without a field tag"));
        return read_identified();
      case 50:
        if (!objects_allowed) return std::unexpected(damaged("object without a field tag"));
        return read_embedded(false, 0);
      case 51: {
        TRY(skip(4));
        TRY_ASSIGN(s, read_string());
        return V{V::PrefixedStr{std::move(s)}};
      }
      case 117: {
        TRY(skip(2));
        TRY_ASSIGN(w, u8());
        // uint_le shifts into 64 bits, so a wider value would shift out of range. A width of zero
        // gives flags of 0.
        if (w > 8) return std::unexpected(damaged("flags wider than 64 bits"));
        TRY_ASSIGN(bits, w == 0 ? Result<std::uint64_t>(0) : uint_le(w));
        return V{V::Flags{bits}};
      }
      default: break;
    }
    if (t >= 21 && t <= 25) {
      std::size_t n = t - 19u;
      // Bounds check and step back, as in read_float_list, so that the reads below cannot fail.
      TRY_ASSIGN(s, take(n * 4));
      (void)s;
      pos_ -= n * 4;
      std::vector<std::int64_t> items(n);
      for (auto& x : items) x = *sint(4);
      return V{V::IntVec{std::move(items)}};
    }
    if (t >= 31 && t <= 35) {
      TRY_ASSIGN(items, read_float_list(t - 29u, false));
      return V{V::FloatVec{std::move(items)}};
    }
    if (t >= 36 && t <= 40) {
      TRY_ASSIGN(items, read_float_list(t - 34u, true));
      return V{V::FloatVec{std::move(items)}};
    }
    // 53..116: a fixed run of bytes.
    TRY_ASSIGN(b, read_bytes(t - 52u));
    return V{V::Bytes{std::move(b)}};
  }

  // Marker 0 is a null object, represented by an Object without an index. After marker 1 come the
  // class and two skipped bytes, unless the enclosing array already gave the class, and then the
  // fields.
  Result<StreamValue> read_embedded(bool class_given, std::uint32_t klass) {
    TRY_ASSIGN(marker, u8());
    if (marker == 0) return StreamValue{StreamValue::Object{}};
    if (marker != 1) return std::unexpected(damaged("object marker"));
    if (!class_given) {
      TRY_ASSIGN(c, u32());
      klass = c;
      TRY(skip(2));
    }
    TRY_ASSIGN(fields, read_fields(true, klass));
    StreamObject o;
    o.classes = {klass};
    o.fields = std::move(fields);
    o.klass = klass;
    o.origin = 2;
    TRY_ASSIGN(idx, push_object(std::move(o)));
    return StreamValue{StreamValue::Object{idx}};
  }

  // Marker 1 defines an object under an identifier and marker 2 refers to one met earlier. A
  // reference yields the same index as the definition, so several fields can share one object.
  Result<StreamValue> read_identified() {
    TRY_ASSIGN(marker, u8());
    if (marker == 0) return StreamValue{StreamValue::Object{}};
    if (marker == 2) {
      TRY_ASSIGN(id, u32());
      auto it = ids_.find(id);
      if (it == ids_.end()) return std::unexpected(damaged("reference to an undefined object"));
      return StreamValue{StreamValue::Object{it->second}};
    }
    if (marker != 1) return std::unexpected(damaged("object marker"));
    TRY_ASSIGN(id, u32());
    if (ids_.contains(id)) return std::unexpected(damaged("object defined twice"));
    // The index is reserved and registered before the body is read, so fields inside the body can
    // refer back to the object itself. The graph can therefore contain cycles, and code that walks
    // it must allow for them.
    StreamObject placeholder;
    placeholder.origin = 1;
    TRY_ASSIGN(idx, push_object(std::move(placeholder)));
    ids_.emplace(id, idx);
    // Built locally and stored at the end, because nested objects may move the vector while the
    // body is read.
    StreamObject o;
    o.origin = 1;
    // Each round adds one link of the class chain. Op 0 gives a class with its own fields and
    // continues; op 1 gives a last class and op 2 none, and both end with a final field list.
    // Fields are joined in chain order, so a tag used by two classes occurs twice and first_field
    // and last_field then differ.
    for (;;) {
      TRY_ASSIGN(op, u8());
      if (op == 0) {
        TRY_ASSIGN(tag, u32());
        TRY(skip(2));
        TRY_ASSIGN(fields, read_fields(true, tag));
        o.classes.push_back(tag);
        for (auto& f : fields) o.fields.push_back(std::move(f));
        // Tested after the link is added: with a limit of 3, the third op 0 block is refused.
        if (o.classes.size() >= lim_.chain) return std::unexpected(safety_limit("object class chain too long"));
        continue;
      }
      if (op == 1) {
        TRY_ASSIGN(tag, u32());
        o.classes.push_back(tag);
      } else if (op != 2) {
        return std::unexpected(damaged("object class chain"));
      }
      // The first class listed becomes the object's class; 0 stands for an empty chain.
      o.klass = o.classes.empty() ? 0 : o.classes.front();
      TRY_ASSIGN(fields, read_fields(true, o.klass));
      for (auto& f : fields) o.fields.push_back(std::move(f));
      break;
    }
    graph_.objects[idx] = std::move(o);
    return StreamValue{StreamValue::Object{idx}};
  }
};

#undef TRY_ASSIGN
#undef TRY

bool finite(double v) { return std::fabs(v) < INFINITY; }

}  // namespace

std::expected<ObjectGraph, AffinityError> parse_stream(std::span<const std::uint8_t> bytes,
                                                       const StreamLimits& limits) {
  return StreamParser(bytes, limits).run();
}

// Returns null for an index out of range, so the accessors built on it need no check of their own.
// The pointer refers into the graph.
const StreamValue* ObjectGraph::first_field(std::size_t obj, std::uint32_t tag) const {
  if (obj >= objects.size()) return nullptr;
  for (const auto& f : objects[obj].fields)
    if (f.tag == tag) return &f.value;
  return nullptr;
}

// Integers are not converted. If the first match has another type or is not finite, later fields
// with the tag are not tried.
std::optional<double> ObjectGraph::float_field(std::size_t obj, std::uint32_t tag) const {
  const auto* v = first_field(obj, tag);
  if (const auto* f = v ? v->get<StreamValue::Float>() : nullptr; f && finite(f->v)) return f->v;
  return std::nullopt;
}

std::optional<std::int64_t> ObjectGraph::int_field(std::size_t obj, std::uint32_t tag) const {
  const auto* v = first_field(obj, tag);
  if (!v) return std::nullopt;
  if (const auto* i = v->get<StreamValue::Int>()) return i->v;
  // An unsigned value with the top bit set does not fit the signed result and counts as absent.
  if (const auto* u = v->get<StreamValue::UInt>(); u && (u->v >> 63) == 0) return std::int64_t(u->v);
  return std::nullopt;
}

std::optional<bool> ObjectGraph::bool_field(std::size_t obj, std::uint32_t tag) const {
  const auto* v = first_field(obj, tag);
  if (const auto* b = v ? v->get<StreamValue::Bool>() : nullptr) return b->v;
  return std::nullopt;
}

// A null object, a missing field and a field of another type all give the same empty result.
std::optional<std::size_t> ObjectGraph::object_field(std::size_t obj, std::uint32_t tag) const {
  const auto* v = first_field(obj, tag);
  if (const auto* o = v ? v->get<StreamValue::Object>() : nullptr) return o->index;
  return std::nullopt;
}

// Accepts only the prefixed string type. The view borrows the graph's text and must not outlive
// it.
std::optional<std::string_view> ObjectGraph::text_field(std::size_t obj, std::uint32_t tag) const {
  const auto* v = first_field(obj, tag);
  if (const auto* s = v ? v->get<StreamValue::PrefixedStr>() : nullptr) return std::string_view(s->text);
  return std::nullopt;
}

// Needs exactly four finite numbers but does not order them, so x0 may exceed x1; page_rects
// filters such boxes itself.
std::optional<Rect> ObjectGraph::rect_field(std::size_t obj, std::uint32_t tag) const {
  const auto* v = first_field(obj, tag);
  const auto* fv = v ? v->get<StreamValue::FloatVec>() : nullptr;
  if (!fv || fv->items.size() != 4) return std::nullopt;
  for (double x : fv->items)
    if (!finite(x)) return std::nullopt;
  return Rect{fv->items[0], fv->items[1], fv->items[2], fv->items[3]};
}

std::vector<std::size_t> ObjectGraph::object_list_field(std::size_t obj, std::uint32_t tag) const {
  const auto* v = first_field(obj, tag);
  if (const auto* a = v ? v->get<StreamValue::Array>() : nullptr) return object_refs(a->items);
  return {};
}

std::optional<std::vector<double>> ObjectGraph::color_components(std::size_t obj) const {
  const auto* v = first_field(obj, fourcc("_col"));
  if (!v) return std::nullopt;
  std::vector<double> out;
  if (const auto* fv = v->get<StreamValue::FloatVec>()) {
    out = fv->items;
  } else if (const auto* b = v->get<StreamValue::Bytes>(); b && b->bytes.size() % 4 == 0) {
    for (std::size_t i = 0; i < b->bytes.size(); i += 4) {
      std::uint32_t u = std::uint32_t(b->bytes[i]) | (std::uint32_t(b->bytes[i + 1]) << 8) |
                        (std::uint32_t(b->bytes[i + 2]) << 16) | (std::uint32_t(b->bytes[i + 3]) << 24);
      out.push_back(double(std::bit_cast<float>(u)));
    }
  } else {
    return std::nullopt;
  }
  // One component that is not finite rejects the whole colour.
  for (double x : out)
    if (!finite(x)) return std::nullopt;
  return out;
}

// Nulls and values of other types are dropped, so positions in the result need not match the
// input. Use optional_object_refs where the position matters.
std::vector<std::size_t> object_refs(std::span<const StreamValue> values) {
  std::vector<std::size_t> out;
  for (const auto& v : values)
    if (const auto* o = v.get<StreamValue::Object>(); o && o->index) out.push_back(*o->index);
  return out;
}

// Keeps an empty entry for each null or foreign value, so entry i still belongs to value i. The
// result is shorter than n when there are fewer values.
std::vector<std::optional<std::size_t>> optional_object_refs(std::span<const StreamValue> values, std::size_t n) {
  std::vector<std::optional<std::size_t>> out;
  for (std::size_t i = 0; i < std::min(n, values.size()); ++i) {
    const auto* o = values[i].get<StreamValue::Object>();
    out.push_back(o ? o->index : std::nullopt);
  }
  return out;
}

// Gives access by position, which untagged objects need because their tags are all 0. The pointers
// last only while the field list is unchanged.
std::vector<const StreamValue*> field_values(const ObjectGraph& graph, std::optional<std::size_t> obj) {
  std::vector<const StreamValue*> out;
  if (!obj || *obj >= graph.objects.size()) return out;
  for (const auto& f : graph.objects[*obj].fields) out.push_back(&f.value);
  return out;
}

// Objects without a usable rectangle, or with an empty or inverted one, are skipped, so the result
// can be shorter than the input.
std::vector<Rect> page_rects(const ObjectGraph& graph, std::span<const std::size_t> objs) {
  std::vector<Rect> out;
  for (std::size_t o : objs)
    if (auto r = graph.rect_field(o, fourcc("rctp")); r && r->x0 < r->x1 && r->y0 < r->y1) out.push_back(*r);
  return out;
}

// Pairs the lists by index and ignores the surplus of the longer one. A pair is dropped whole
// unless the key is a non-negative Int and the width a finite Float above zero.
std::vector<std::pair<std::int64_t, double>> width_pairs(std::span<const StreamValue> keys,
                                                         std::span<const StreamValue> widths) {
  std::vector<std::pair<std::int64_t, double>> out;
  for (std::size_t i = 0; i < std::min(keys.size(), widths.size()); ++i) {
    const auto* k = keys[i].get<StreamValue::Int>();
    const auto* w = widths[i].get<StreamValue::Float>();
    if (k && k->v >= 0 && w && finite(w->v) && w->v > 0) out.emplace_back(k->v, w->v);
  }
  return out;
}

// Anything but six finite numbers gives a default Affine.
Affine stream_transform(const ObjectGraph& graph, std::size_t obj) {
  const auto* v = graph.first_field(obj, fourcc("Xfrm"));
  const auto* fv = v ? v->get<StreamValue::FloatVec>() : nullptr;
  if (!fv || fv->items.size() != 6) return {};
  for (double x : fv->items)
    if (!finite(x)) return {};
  const auto& t = fv->items;
  // The stream stores the matrix row by row and Affine takes it column by column: 1, 0, 30, 0, 1,
  // 40 becomes 1, 0, 0, 1, 30, 40, with the translation last.
  return {t[0], t[3], t[1], t[4], t[2], t[5]};
}

}  // namespace tindrel_affinity
