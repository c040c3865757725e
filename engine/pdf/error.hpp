#pragma once
// The error value of the PDF object layer, the passes over written files and the import.
#include <cstdint>
#include <string>

namespace tindrel_pdf {

enum class ErrorKind : std::uint8_t {
  NoArtboards, BadArtboard, Unsupported, Write, Parse, NoPages, BadSetting,
  NeedsPassword, WrongPassword, BadPage, PostScript, PlaceholderOnly
};

struct EngineError {
  ErrorKind kind = ErrorKind::Parse;
  std::string message;          // Unsupported, Write, Parse, BadSetting; BadArtboard: why its page failed
  std::uint64_t index = 0;      // BadArtboard: the number; BadPage: the page index
  std::uint64_t count = 0;      // BadPage: the page count

  static EngineError write(std::string m) { return {ErrorKind::Write, std::move(m)}; }
  static EngineError parse(std::string m) { return {ErrorKind::Parse, std::move(m)}; }
  static EngineError of(ErrorKind k) { return {k, {}}; }
  // The display text.
  std::string text() const;
  // The kind's name with its payload: "NoPages", "BadArtboard(3)", "Write(\"…\")", "BadPage(5, 2)";
  // an artboard whose page failed also names why: "BadArtboard(3, \"page size inf × 10\")".
  std::string debug() const;
};

}  // namespace tindrel_pdf
