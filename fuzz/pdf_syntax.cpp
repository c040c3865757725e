// The PDF syntax reader, the written-file locator and the content reader of the page walk over any
// bytes: values keep spans inside the data, every located range lies inside it, the content reader
// ends and counts no more operations than there are bytes, and nothing reads past the end.
#include <cstddef>
#include <cstdint>

#include "engine/pdf/locate.hpp"
#include "engine/pdf/page_scan.hpp"
#include "engine/pdf/syntax.hpp"
#include "fuzz/input.hpp"

namespace {

void check_spans(const tindrel_pdf::PdfValue& v, std::size_t size) {
  using namespace tindrel_pdf;
  if (const auto* d = v.as<value::Dict>()) {
    if (d->start > d->end || d->end > size) tl_fuzz::fail("pdf: dictionary span outside the data");
    for (const auto& [k, item] : d->entries) check_spans(item, size);
  } else if (const auto* a = v.as<value::Array>()) {
    for (const auto& item : a->items) check_spans(item, size);
  } else if (const auto* s = v.as<value::String>()) {
    if (s->start > s->end || s->end > size) tl_fuzz::fail("pdf: string span outside the data");
  } else if (const auto* i = v.as<value::Integer>()) {
    if (i->start >= i->end || i->end > size) tl_fuzz::fail("pdf: integer span outside the data");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tindrel_pdf;
  const ByteView bytes(data, size);
  PdfLexer lx{bytes, 0};
  for (int n = 0; n < 4096 && lx.pos < size; ++n) {
    const auto before = lx.pos;
    auto v = parse_value(lx, 0);
    if (!v) {
      PdfLexer skip{bytes, before};
      if (!next_token(skip)) break;
      lx.pos = skip.pos;
      continue;
    }
    check_spans(*v, size);
    if (lx.pos <= before || lx.pos > size) tl_fuzz::fail("pdf: the reader did not advance inside the data");
  }
  if (const auto s = locate_xref_section(bytes)) {
    if (s->trailer_end > size || s->entries_start + 20 * s->entry_count > size) tl_fuzz::fail("pdf: section outside the data");
    for (std::uint32_t n = 0; n < 64 && n < s->entry_count; ++n)
      if (const auto d = find_object_dict(*s, bytes, n); d && (d->first > d->second || d->second > size))
        tl_fuzz::fail("pdf: object range outside the data");
  }
  // Small batches, so that a batch boundary falls inside the data.
  tindrel_pdf::import::ContentReader reader(bytes);
  std::uint64_t ops = 0;
  for (std::size_t batch = 0; !reader.done(); ++batch) {
    if (batch > size + 1) tl_fuzz::fail("pdf: the content reader did not end");
    const auto part = reader.next(7);
    ops += part.ops.size() + part.trailing;
    for (const auto& op : part.ops) ops += op.skipped;
  }
  if (ops > size) tl_fuzz::fail("pdf: more content operations than bytes");
  return 0;
}
