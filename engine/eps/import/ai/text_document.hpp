#pragma once
// The text document of an Illustrator object stream: its stories with frames, composed-line
// origins, paragraph runs and character runs.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/eps/import/ai_text.hpp"

namespace tindrel_eps::import::ai {

struct TextDocument {
  std::vector<TextDocValue> stories;
  std::vector<std::string> font_names;
  std::vector<TextDocValue> frames;
  TextDocValue default_char;
  TextDocValue default_para{TextDocDict{}};
};

namespace frame {
struct Point {
  std::array<double, 6> matrix{};
};
struct Area {
  std::vector<AiCubic> segments;
};
struct OnPath {
  std::vector<AiCubic> segments;
  double start = 0, end = 0;
};
}  // namespace frame
using TextFrame = std::variant<frame::Point, frame::Area, frame::OnPath>;

struct ParaRun {
  std::uint64_t length = 0;
  double first_line_indent = 0, start_indent = 0, end_indent = 0, space_before = 0, space_after = 0;
  std::uint8_t justification = 0;
  bool hyphenate = true;
};

// A character run is a style run: its `length` counts characters of the story text. Capitals are
// the text document's own (key 12): 0 as typed, 1 small capitals, 2 all capitals.
struct CharRun : TextStyleRun {
  std::uint8_t caps = 0;
};

struct Story {
  std::string text;
  std::vector<std::pair<double, double>> line_origins;
  std::vector<TextFrame> frames;
  std::vector<ParaRun> para_runs;
  std::vector<CharRun> char_runs;
  std::pair<double, double> origin{0, 0};
};

inline constexpr std::size_t kMaxTextBlock = 16'777'216;
inline constexpr std::size_t kMaxTextDecoded = 67'108'864;
inline constexpr std::size_t kMaxStoryText = 1'048'576;
inline constexpr std::size_t kMaxStoryFrames = 4096;
inline constexpr std::size_t kMaxFrameSegments = 65'536;

std::optional<TextDocument> read_text_document(std::span<const std::uint8_t> body);
std::optional<Story> build_story(const TextDocument& doc, std::uint64_t index);
std::optional<TextFrame> read_text_frame(const TextDocument& doc, std::uint64_t index);
// `attrs` may be null: the defaults alone.
CharRun read_char_style(const TextDocument& doc, const TextDocValue* attrs);
std::vector<std::string> font_names(const TextDocValue& records);
std::optional<std::vector<AiCubic>> read_frame_segments(const TextDocValue& frame_data);

// Characters of UTF-8 text (invalid sequences as U+FFFD) and back.
std::u32string chars_of(std::string_view utf8);
std::string chars_to_string(std::u32string_view chars);
bool is_white_space(char32_t c);

}  // namespace tindrel_eps::import::ai
