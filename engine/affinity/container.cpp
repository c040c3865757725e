/*
 * Parses a container's header and its linked allocation tables into a map from entry name to
 * location, then unpacks entries on demand. Container::read merges the tables so that the highest
 * revision of each id wins and deleted ids drop out; it unpacks nothing. read_entry first charges
 * an entry's stated size against the limits, then finds its data block, decompresses it, undoes
 * the predictor and compares the checksum. Entry data stays in the borrowed input until then, so
 * that input must outlive the Container. Failures come back as AffinityError values of three
 * sorts: damaged, unsupported, or over a safety limit.
 */
#include "engine/affinity/container.hpp"

#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>

#include "common/inflate.hpp"
#include "common/utf8.hpp"

namespace tindrel_affinity {

namespace {

// Caps what is reserved on the word of a size field alone; larger output grows as real data
// arrives.
constexpr std::uint64_t kReserveAhead = 0x4000000;  // 64 MiB
constexpr std::uint64_t kMaxTables = 4096;

std::unexpected<AffinityError> fail(AffinityError e) { return std::unexpected(e); }

// Little-endian reads at absolute offsets, every one checked against the file.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> d) : d_(d) {}

  std::expected<std::uint64_t, AffinityError> end_of(std::uint64_t at, std::uint64_t n) const {
    // Tested before adding, because a wrapped sum would look like a small, valid offset.
    if (at > UINT64_MAX - n) return fail(damaged("length overflow"));
    if (at + n > d_.size()) return fail(damaged("truncated data"));
    return at + n;
  }
  template <class T>
  std::expected<T, AffinityError> get(std::uint64_t at) const {
    auto e = end_of(at, sizeof(T));
    if (!e) return std::unexpected(e.error());
    T v = 0;
    // Builds the value byte by byte, so neither the host's byte order nor alignment matters: 34 12
    // read as 16 bits gives 0x1234.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(d_[at + i]) << (8 * i));
    return v;
  }
  bool has(std::uint64_t at, std::string_view marker) const {
    // Subtracts from the size instead of adding to at, which keeps a huge offset from wrapping. A
    // marker that would run past the end simply doesn't match.
    return at <= d_.size() && d_.size() - at >= marker.size() &&
           std::memcmp(d_.data() + at, marker.data(), marker.size()) == 0;
  }
  // Unlike the reads above, this does no check: callers pass the range through end_of first.
  std::span<const std::uint8_t> slice(std::uint64_t at, std::uint64_t n) const { return d_.subspan(at, n); }

 private:
  std::span<const std::uint8_t> d_;
};

// Unwraps an expected value or returns its error from the enclosing function. It expands to
// several statements and declares two names, so it can't be the body of an if without braces, and
// var must be new in its scope.
#define TRY_GET(var, expr)                          \
  auto var##_r = (expr);                            \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = *var##_r

// The state of one id while the tables are merged. A deletion is kept as a slot with its revision,
// so that an older record read later can't bring the entry back.
struct Slot {
  std::uint64_t revision = 0;
  bool deleted = false;
  ArchiveEntry entry;
};

// Translates the coding numbers of the older tables into the bit layout the rest of the code
// reads: method in the low two bits, predictor in the top two. For example 3 becomes 0x81, zlib
// with predictor 2, and an unlisted number becomes 0, stored plainly.
std::uint8_t map_old_coding(std::uint8_t b) {
  switch (b) {
    case 1: return 0x01;
    case 2: return 0x41;
    case 3: return 0x81;
    case 4: return 0xC1;
    default: return 0x00;
  }
}

}  // namespace

std::expected<Container, AffinityError> Container::read(std::span<const std::uint8_t> bytes, std::uint64_t entry_limit,
                                                        std::uint64_t total_limit) {
  Bytes f(bytes);
  const std::uint8_t signature[4] = {0x00, 0xFF, 0x4B, 0x41};
  if (bytes.size() < 4 || std::memcmp(bytes.data(), signature, 4) != 0) return fail(damaged("missing container signature"));
  if (bytes.size() < 8) return fail(damaged("truncated data"));
  TRY_GET(version, f.get<std::uint16_t>(4));
  TRY_GET(flags, f.get<std::uint16_t>(6));
  if (version < 8 || version > 12) return fail(unsupported("unknown container version"));
  if (flags & 3) return fail(unsupported("container variant"));
  if (bytes.size() < 12) return fail(damaged("truncated data"));
  if (!f.has(8, "nsrP"))
    return fail(unsupported("this Affinity file is a library (assets, brushes or styles), not a document"));
  if (bytes.size() < 16) return fail(damaged("truncated data"));
  if (!f.has(0x0C, "#Inf")) return fail(damaged("missing information header"));
  if (bytes.size() < 0x44) return fail(damaged("truncated data"));
  if (!f.has(0x40, "Prot")) return fail(damaged("missing protocol header"));

  Container c;
  c.data = bytes;
  c.entry_limit = entry_limit;
  c.total_limit = total_limit;
  TRY_GET(first, f.get<std::uint64_t>(0x10));
  TRY_GET(header_value, f.get<std::uint64_t>(0x18));
  TRY_GET(low, f.get<std::uint64_t>(0x30));
  c.first_table = first;
  c.header_value = header_value;
  // Packs three fields into one word: low in bits 0 to 31, version from bit 32, flags from bit 48.
  // Version 10 with no flags and low 5 gives 0xA00000005. A low that needs more than 32 bits
  // counts as 0, so it can't spill into the version.
  c.version_word = (low < (std::uint64_t(1) << 32) ? low : 0) | (std::uint64_t(version) << 32) | (std::uint64_t(flags) << 48);

  std::unordered_map<std::uint32_t, Slot> slots;
  std::unordered_map<std::uint32_t, std::string> names;
  std::unordered_set<std::uint64_t> visited;
  std::uint64_t p = first;
  while (p != 0) {
    // The offsets come from the file, so a table may point back to one already read; without this
    // the walk would repeat until the table limit.
    if (!visited.insert(p).second) return fail(damaged("allocation tables form a cycle"));
    if (++c.tables_read > kMaxTables) return fail(safety_limit("too many saved revisions"));
    // has answers false for a short file as well, so this check comes first to report truncation
    // rather than a missing table.
    TRY_GET(marker_end, f.end_of(p, 4));
    (void)marker_end;
    int layout = f.has(p, "#FAT") ? 0 : f.has(p, "#FT2") ? 2 : f.has(p, "#FT3") ? 3 : f.has(p, "#FT4") ? 4 : -1;
    if (layout < 0) return fail(damaged("missing allocation table"));
    TRY_GET(previous, f.get<std::uint64_t>(p + 0x04));
    TRY_GET(revision, f.get<std::uint64_t>(p + 0x0C));
    TRY_GET(count, f.get<std::uint32_t>(p + 0x2C));
    TRY_GET(trailing, f.get<std::uint16_t>(p + 0x38));
    // Records begin 0x3B bytes into the table, after the fixed fields read above.
    TRY_GET(at0, f.end_of(p, 0x3B));
    std::uint64_t at = at0;
    // Bytes that follow the common 34 of a record and are skipped unread; the number depends on
    // the table layout.
    const std::uint64_t extra = layout == 0 ? 0 : layout == 4 ? 8 : 4;
    for (std::uint32_t r = 0; r < count; ++r) {
      TRY_GET(id, f.get<std::uint32_t>(at));
      TRY_GET(kind, f.get<std::uint8_t>(at + 4));
      Slot s;
      s.revision = revision;
      if (kind == 2) {
        s.deleted = true;
        // A deletion consists of just the id and the kind byte.
        TRY_GET(next, f.end_of(at, 5));
        at = next;
      } else if (kind == 0 || kind == 1) {
        TRY_GET(offset, f.get<std::uint64_t>(at + 5));
        TRY_GET(unpacked, f.get<std::uint64_t>(at + 13));
        TRY_GET(stored, f.get<std::uint64_t>(at + 21));
        TRY_GET(crc, f.get<std::uint32_t>(at + 29));
        TRY_GET(coding, f.get<std::uint8_t>(at + 33));
        s.entry = {std::string(), offset, unpacked, stored, crc, id, layout <= 2 ? map_old_coding(coding) : coding};
        // In a #FT4 table this moves 34 + 8 = 42 bytes on, in a #FAT table 34.
        TRY_GET(next, f.end_of(at, 34 + extra));
        at = next;
        // Kind 0 carries the name after the record; kind 1 has none and relies on a kind 0 record
        // for the same id in some table.
        if (kind == 0) {
          TRY_GET(length, f.get<std::uint16_t>(at));
          TRY_GET(name_end, f.end_of(at + 2, length));
          // One U+FFFD per ill-formed sequence, as the document stream reads the names it refers to.
          const auto raw = f.slice(at + 2, length);
          // The first name met for an id stays. The walk starts at first_table, so a name in a
          // table further down the chain doesn't replace it.
          names.try_emplace(id, tl::utf8::lossy({reinterpret_cast<const char*>(raw.data()), raw.size()}));
          at = name_end;
        }
      } else {
        return fail(damaged("unknown allocation record"));
      }
      auto [it, inserted] = slots.try_emplace(id, s);
      // Compares revisions instead of trusting the order of the chain. On a tie the record read
      // first stays.
      if (!inserted && revision > it->second.revision) it->second = s;
    }
    // Trailing items are passed over to check that they lie within the file: 12 bytes each plus
    // the length in their first two.
    for (std::uint16_t t = 0; t < trailing; ++t) {
      TRY_GET(length, f.get<std::uint16_t>(at));
      TRY_GET(next, f.end_of(at, 12 + std::uint64_t(length)));
      at = next;
    }
    p = previous;
  }
  // Only now is each id's winning record known. An id whose winner is a deletion, or that has no
  // name in any table, gets no entry.
  for (auto& [id, s] : slots) {
    if (s.deleted) continue;
    auto name = names.find(id);
    if (name == names.end()) continue;
    s.entry.name = name->second;
    c.entries.insert_or_assign(name->second, std::move(s.entry));
  }
  return c;
}

// An entry of a known, modest size (a pixel tile) in one call of libdeflate, which is faster than
// zlib. Only a 32 KiB window (where both libraries take exactly the same streams) and only a
// stream that ends within the stated size; anything else goes to zlib, which tells the cases apart.
std::optional<std::vector<std::uint8_t>> unpack_zlib_in_one_go(std::span<const std::uint8_t> stored,
                                                               std::uint64_t unpacked_size) {
  constexpr std::uint64_t kOneGo = std::uint64_t(1) << 24;
  // The upper four bits of the first byte give the window size, and 7 means 32 KiB. The size cap
  // keeps the up-front allocation below to 16 MiB at most.
  if (unpacked_size > kOneGo || stored.size() < 2 || (stored[0] >> 4) != 7) return std::nullopt;
  const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                                    libdeflate_free_decompressor);
  if (!d) return std::nullopt;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(unpacked_size));
  std::size_t got = 0;
  if (libdeflate_zlib_decompress(d.get(), stored.data(), stored.size(), out.data(), out.size(), &got) !=
      LIBDEFLATE_SUCCESS)
    return std::nullopt;
  // A stream may end early and still succeed; the shorter result then fails the size check in
  // unpack_entry.
  out.resize(got);
  return out;
}

std::expected<std::vector<std::uint8_t>, AffinityError> unpack_zlib(std::span<const std::uint8_t> stored,
                                                                    std::uint64_t unpacked_size) {
  if (auto quick = unpack_zlib_in_one_go(stored, unpacked_size)) return std::move(*quick);
  // Over-long output stops one byte past the stated size: the size check reports it.
  auto r = tl::inflate::zlib(stored, {.limit = unpacked_size,
                                      .reserve = static_cast<std::size_t>(std::min(unpacked_size, kReserveAhead))});
  if (r.end == tl::inflate::End::Finished || r.end == tl::inflate::End::OverLimit) return std::move(r.bytes);
  return fail(damaged("corrupt compressed entry"));  // broken, or cut short
}

std::expected<std::vector<std::uint8_t>, AffinityError> unpack_zstd(std::span<const std::uint8_t> stored,
                                                                    std::uint64_t unpacked_size) {
  std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) return fail(damaged("corrupt compressed entry"));
  std::vector<std::uint8_t> out;
  std::size_t pos = 0;
  std::uint8_t buf[0x8000];
  // The stored bytes may hold several frames back to back; each round unpacks one and appends its
  // output.
  while (pos < stored.size()) {
    if (out.size() > unpacked_size) return fail(damaged("archive entry size mismatch"));
    ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_and_parameters);
    // Lets a frame ask for a window of up to 2^26 bytes (64 MiB). The reset above clears
    // parameters too, so this is set again for each frame.
    ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, 26);
    // One byte more than is left, so that excess output shows up. With 100 stated and 60 already
    // out, allowed is 41, and a 41st byte proves the entry too long.
    const std::uint64_t allowed = unpacked_size - out.size() + 1;
    out.reserve(out.size() + static_cast<std::size_t>(std::min(allowed, kReserveAhead)));
    std::uint64_t produced = 0;
    ZSTD_inBuffer in{stored.data() + pos, stored.size() - pos, 0};
    for (;;) {
      ZSTD_outBuffer o{buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, allowed - produced)), 0};
      const std::size_t rc = ZSTD_decompressStream(ctx.get(), &o, &in);
      if (ZSTD_isError(rc)) return fail(damaged("corrupt compressed entry"));
      out.insert(out.end(), buf, buf + o.pos);
      produced += o.pos;
      // Tested before the allowance, so a frame that ends exactly on it leaves the loop; the check
      // after the loop then judges the total.
      if (rc == 0) break;  // the frame is complete
      if (produced >= allowed) return fail(damaged("archive entry size mismatch"));
      // With the input used up, an empty output could still mean pending data only if the decoder
      // had some to flush; no progress on both sides means the frame is incomplete.
      if (in.pos == in.size && o.pos == 0) return fail(damaged("corrupt compressed entry"));  // cut short
    }
    // A frame without content is refused, so each accepted frame adds at least one byte.
    if (produced == 0) return fail(damaged("corrupt compressed entry"));
    // in.pos is what this frame consumed, which puts pos at the start of the next one.
    pos += in.pos;
    if (out.size() > unpacked_size) return fail(damaged("archive entry size mismatch"));
  }
  return out;
}

// Reverses, in place and without changing the size, the differencing applied before compression.
// The top two bits of coding pick the predictor; bit 5 matters for predictor 2 alone.
std::expected<void, AffinityError> undo_predictor(std::vector<std::uint8_t>& b, std::uint8_t coding) {
  const int predictor = coding >> 6;
  const bool planes = (coding >> 5) & 1;
  const std::size_t n = b.size();
  auto byte_delta = [&] {
    // A running sum modulo 256: 5, 1, 1 becomes 5, 6, 7. It must go upwards, since each step needs
    // the restored byte before it.
    for (std::size_t i = 1; i < n; ++i) b[i] = static_cast<std::uint8_t>(b[i] + b[i - 1]);
  };
  switch (predictor) {
    case 0: return {};
    case 1: byte_delta(); return {};
    case 2:
      if (planes) {
        byte_delta();
        // A block of exactly 64 KiB holds 0x8000 16-bit values as two planes, the high bytes first
        // and the low bytes second. They are woven back into little-endian pairs, from a copy
        // because the writes would overrun bytes still to be read. Other sizes get the byte sums
        // only.
        if (n == 0x10000) {
          std::vector<std::uint8_t> t = b;
          for (std::size_t j = 0; j < 0x8000; ++j) {
            b[2 * j] = t[0x8000 + j];
            b[2 * j + 1] = t[j];
          }
        }
      } else {
        std::uint16_t prev = 0;
        // The same running sum over little-endian 16-bit words, modulo 65536: FF 00 01 00 becomes
        // FF 00 00 01, that is 255 and 256. An odd last byte stays as it is.
        for (std::size_t k = 0; 2 * k + 1 < n; ++k) {
          std::uint16_t w = static_cast<std::uint16_t>(b[2 * k] | (b[2 * k + 1] << 8));
          if (k > 0) w = static_cast<std::uint16_t>(w + prev);
          b[2 * k] = static_cast<std::uint8_t>(w & 0xff);
          b[2 * k + 1] = static_cast<std::uint8_t>(w >> 8);
          prev = w;
        }
      }
      return {};
    // Predictor 3 ends here, which includes old coding 4, mapped to 0xC1.
    default: return fail(unsupported("archive entry predictor"));
  }
}

std::expected<ArchiveEntry, AffinityError> Container::reserve_entry(std::string_view name) {
  auto it = entries.find(std::string(name));
  if (it == entries.end()) return fail(damaged("missing archive entry"));
  const ArchiveEntry& e = it->second;
  if (e.unpacked_size > entry_limit) return fail(safety_limit("archive entry too large"));
  // The first test keeps the sum in the second from wrapping. A total exactly equal to the limit
  // is allowed.
  if (unpacked_total > UINT64_MAX - e.unpacked_size || unpacked_total + e.unpacked_size > total_limit)
    return fail(safety_limit("document too large"));
  // Counts the size stated in the table before anything is unpacked, so an entry over the limits
  // costs no decompression. Reading the same entry again counts again.
  unpacked_total += e.unpacked_size;
  return e;
}

std::expected<std::vector<std::uint8_t>, AffinityError> Container::unpack_entry(const ArchiveEntry& e) const {
  Bytes f(data);
  // Checks that the four-byte marker fits; block is then the offset of the data right after it.
  TRY_GET(block, f.end_of(e.offset, 4));
  if (!f.has(e.offset, "#Fil")) return fail(damaged("archive entry has no data block"));
  const int method = e.coding & 3;
  // Plain data is as long as its unpacked size, so stored_size plays no part for it. Method 3 is
  // handled as plain data too.
  const std::uint64_t n = (method == 1 || method == 2) ? e.stored_size : e.unpacked_size;
  TRY_GET(end, f.end_of(block, n));
  (void)end;
  auto stored = f.slice(block, n);
  std::vector<std::uint8_t> out;
  if (method == 1) {
    auto r = unpack_zlib(stored, e.unpacked_size);
    if (!r) return std::unexpected(r.error());
    out = std::move(*r);
  } else if (method == 2) {
    auto r = unpack_zstd(stored, e.unpacked_size);
    if (!r) return std::unexpected(r.error());
    out = std::move(*r);
  } else {
    out.assign(stored.begin(), stored.end());
  }
  if (out.size() != e.unpacked_size) return fail(damaged("archive entry size mismatch"));
  // The checksum covers the restored bytes, so the predictor must be undone before it is computed.
  if (auto p = undo_predictor(out, e.coding); !p) return std::unexpected(p.error());
  // libdeflate's CRC-32 is zlib's, several times faster (the processor's carry-less multiply).
  const std::uint32_t crc = libdeflate_crc32(0, out.data(), out.size());
  if (crc != e.crc32) return fail(damaged("archive entry checksum mismatch"));
  return out;
}

std::expected<std::vector<std::uint8_t>, AffinityError> Container::read_entry(std::string_view name) {
  const std::uint64_t before = unpacked_total;
  auto e = reserve_entry(name);
  if (!e) return std::unexpected(e.error());
  auto out = unpack_entry(*e);
  // Gives back what reserve_entry counted. Callers that use the two halves themselves get no such
  // rollback, because unpack_entry is const and leaves the total alone.
  if (!out) unpacked_total = before;
  return out;
}

}  // namespace tindrel_affinity
