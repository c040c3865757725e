/*
 * Tests the two ways Illustrator data is packed: a whole file compressed after a marker, and a
 * private data section inside an EPS file. Inputs are made with the builders, so each expected
 * text is known before it is packed. For EPS the path is to find the section, strip the comment
 * signs, decode ASCII85 and then inflate, and the error text tells which stage failed. Limits on
 * output size, frame count and window size are tested on both sides of their edge.
 */
#include <gtest/gtest.h>

#include "engine/eps/import/ai/container.hpp"
#include "tests/engine/eps/ai_builders.hpp"

namespace {

using namespace tindrel_eps::import::ai;
using namespace ai_test;

constexpr const char* kZstdDamaged = "its Zstandard compression is damaged";
// The text is fixed: it speaks of 256 MB even when a caller passes a smaller limit, as the test
// with 1000 bytes does.
constexpr const char* kTooLarge = "it decompresses to more than 256 MB";

Bytes repeat(const Bytes& b, std::size_t n) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(IllustratorContainer, PlainFilesComeBackUnchanged) {
  const Bytes short_file = bytes_of("%!PS-Adobe-3.0 AI 1");
  ASSERT_EQ(short_file.size(), 19u);
  EXPECT_EQ(unpack_compressed_file(short_file).value(), short_file);
  const Bytes plain = bytes_of("%!PS-Adobe-3.0\n%AI5_BeginLayer\n0 A\n");
  EXPECT_EQ(unpack_compressed_file(plain).value(), plain);
}

TEST(IllustratorContainer, TheZstandardMarkerWinsOverAnEarlierZlibMarker) {
  // The earlier zlib marker stays in the output as ordinary text. The bytes before the winning
  // marker are kept, the marker itself is dropped and the inflated body follows directly.
  const Bytes file = join({bytes_of("head %AI12_CompressedData mid %AI24_ZStandard_Data"), zstd("body text")});
  EXPECT_EQ(text_of(unpack_compressed_file(file).value()), "head %AI12_CompressedData mid body text");
  const Bytes z = join({bytes_of("head\n%AI12_CompressedData"), zlib("zlib body")});
  EXPECT_EQ(text_of(unpack_compressed_file(z).value()), "head\nzlib body");
}

TEST(IllustratorContainer, ZstandardFramesFollowEachOtherAndTrailingZerosAreDropped) {
  // The zeros stand for padding after the last frame; read as another frame they would count as
  // damage.
  const Bytes body = join({zstd("first "), zstd("second"), Bytes(1000, 0)});
  EXPECT_EQ(text_of(inflate_private_data(Compression::Zstandard, body, kMaxObjectStream).value()), "first second");
}

TEST(IllustratorContainer, AtMost4096ZstandardFrames) {
  // An empty frame adds no output but still counts towards the limit, so the frame count can be
  // tested without large data.
  const Bytes empty = zstd("");
  // Trailing zero bytes are dropped before decoding, so the last frame must not end in one.
  EXPECT_EQ(text_of(inflate_private_data(Compression::Zstandard, join({repeat(empty, 4095), zstd("x")}), kMaxObjectStream).value()), "x");
  // One frame more than the limit gives the error for damage, not the one for size.
  const Bytes file = join({bytes_of("%AI24_ZStandard_Data"), repeat(empty, 4097)});
  EXPECT_EQ(unpack_compressed_file(file).error(), kZstdDamaged);
}

TEST(IllustratorContainer, ZstandardWindowsAndDictionaries) {
  // A frame of one raw block of one byte with a window of 2^27 (accepted) or 2^28 bytes (refused).
  const Bytes window_27{0x28, 0xB5, 0x2F, 0xFD, 0x00, 17 << 3, 0x09, 0x00, 0x00, 'a'};
  // The upper five bits of this byte hold the exponent less 10, so 18 << 3 asks for 2^(10 + 18) =
  // 2^28 bytes, one step above the accepted 17 << 3.
  const Bytes window_28{0x28, 0xB5, 0x2F, 0xFD, 0x00, 18 << 3, 0x09, 0x00, 0x00, 'a'};
  // The window is small here, so the refusal comes from the dictionary that the frame asks for and
  // nobody supplies.
  const Bytes needs_dictionary{0x28, 0xB5, 0x2F, 0xFD, 0x01, 10 << 3, 0x07, 0x09, 0x00, 0x00, 'a'};
  EXPECT_TRUE(inflate_private_data(Compression::Zstandard, window_27, kMaxObjectStream).has_value());
  EXPECT_EQ(inflate_private_data(Compression::Zstandard, window_28, kMaxObjectStream).error(), kZstdDamaged);
  EXPECT_EQ(inflate_private_data(Compression::Zstandard, needs_dictionary, kMaxObjectStream).error(), kZstdDamaged);
  EXPECT_EQ(inflate_private_data(Compression::Zstandard, bytes_of("not zstd"), kMaxObjectStream).error(), kZstdDamaged);
}

TEST(IllustratorContainer, DamagedZlib) {
  Bytes z = zlib("some text that is long enough to be compressed");
  // A stream cut off halfway must fail instead of returning the part that could be inflated.
  z.resize(z.size() / 2);
  EXPECT_EQ(inflate_private_data(Compression::Zlib, z, kMaxObjectStream).error(), "its zlib compression is damaged");
  EXPECT_EQ(inflate_private_data(Compression::Zlib, bytes_of("xx"), kMaxObjectStream).error(),
            "its zlib compression is damaged");
}

TEST(IllustratorContainer, TheLimitHoldsWhileInflating) {
  // The limit is inclusive: 1000 bytes of output fit and 1001 don't. The packed data is far
  // smaller than either, so checking the input size wouldn't catch this.
  const std::string exact(1000, 'a');
  for (auto kind : {Compression::Zlib, Compression::Zstandard}) {
    const Bytes fits = kind == Compression::Zlib ? zlib(exact) : zstd(exact);
    const Bytes over = kind == Compression::Zlib ? zlib(exact + "a") : zstd(exact + "a");
    EXPECT_EQ(inflate_private_data(kind, fits, 1000).value().size(), 1000u);
    EXPECT_EQ(inflate_private_data(kind, over, 1000).error(), kTooLarge);
  }
  // A second frame is refused once the first passed the limit.
  EXPECT_EQ(inflate_private_data(Compression::Zstandard, join({zstd(exact + "a"), zstd("b")}), 1000).error(), kTooLarge);
}

TEST(IllustratorPrivateData, NoSectionIsNone) {
  EXPECT_FALSE(extract_private_data(bytes_of("%!PS-Adobe-3.0 EPSF-3.0\n%%EOF\n")).value().has_value());
  // A marker that lacks its "Begin" ending doesn't open a section. Absence is a successful result
  // holding no value, so callers must tell it apart from an error.
  EXPECT_FALSE(extract_private_data(bytes_of("%AI9_PrivateData")).value().has_value());
}

TEST(IllustratorPrivateData, WithoutDataStreamTheRawSectionIsTheStream) {
  const Bytes eps = bytes_of("%!PS\r\n%AI9_PrivateDataBegin\r\n%AI5_BeginLayer\r\n\r\n1 A\r\n%AI9_PrivateDataEnd\r\n");
  // The section starts right after the marker's last letter, which is why the line end of the
  // marker line is still at the front. Line ends are kept as they are.
  EXPECT_EQ(text_of(extract_private_data(eps).value().value()), "\r\n%AI5_BeginLayer\r\n\r\n1 A\r\n");
}

TEST(IllustratorPrivateData, DataStreamLinesDecodeWithOrWithoutTheirEnd) {
  const std::string stream = "%AI5_BeginLayer\n1 1 1 1 0 0 0 79 128 255 0 50 Lb\n(Layer 1) Ln\n";
  for (bool zs : {false, true}) {
    std::string a85 = ascii85(text_of(zs ? zstd(stream) : zlib(stream)), 40);
    // Each wrapped line ends in a newline, so after the two end characters are cut the text still
    // ends in one. The find below therefore succeeds for each line and needs no check for npos.
    a85.resize(a85.size() - 2);  // no "~>"
    std::string lines;
    for (std::size_t p = 0; p < a85.size();) {
      const std::size_t e = a85.find('\n', p);
      lines += "%" + a85.substr(p, e - p) + "\r\n";
      p = e + 1;
    }
    const std::string eps = "%!PS\n%AI9_PrivateDataBegin\n%!PS-Adobe-3.0\n%%Creator: Adobe Illustrator\n" +
                            std::string(zs ? "%AI24_DataStream" : "%AI9_DataStream") + "\n" + lines +
                            "%AI9_PrivateDataEnd\n";
    // The lines between the section's start and the data stream marker are placed in front of the
    // inflated stream.
    EXPECT_EQ(text_of(extract_private_data(bytes_of(eps)).value().value()),
              "%!PS-Adobe-3.0\n%%Creator: Adobe Illustrator\n" + stream);
  }
}

// Prefix lines are rejoined with a plain newline whatever line end they had, and the empty one
// vanishes. Text after the marker on its own line is ignored, so decoding starts on the next line.
TEST(IllustratorPrivateData, PrefixLinesSkipEmptyOnesAndTheMarkerLineEndsThem) {
  const std::string a85 = ascii85(text_of(zlib("BODY")));
  const std::string eps = "%AI9_PrivateDataBegin\r\nline one\r\n\r\nline two\n%AI9_DataStream text after it\n%" + a85 +
                          "\n%AI9_PrivateDataEnd\n";
  EXPECT_EQ(text_of(extract_private_data(bytes_of(eps)).value().value()), "line one\nline two\nBODY");
}

TEST(IllustratorPrivateData, DamagedASCII85) {
  const std::string head = "%AI9_PrivateDataBegin\n%AI9_DataStream\n";
  EXPECT_EQ(extract_private_data(bytes_of(head + "%ab{cd~>\n")).error(), "its ASCII85 encoding is damaged");
  EXPECT_EQ(extract_private_data(bytes_of(head + "%ab\xff\xfe~>\n")).error(), "its ASCII85 encoding is damaged");
  // This text is valid ASCII85 and fails one stage later, at inflating, so the message differs. It
  // also ends without a newline or an end marker.
  EXPECT_EQ(extract_private_data(bytes_of(head + "%" + ascii85("not zlib at all"))).error(),
            "its zlib compression is damaged");
}

}  // namespace
