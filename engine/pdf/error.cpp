/*
 * Turns an EngineError into two strings: text gives the sentence to show, and debug gives the
 * kind's name with its payload. Both choose by kind and read just the fields that kind uses, so a
 * new kind needs a case in text, a name in debug's table and, if it carries a payload, a case in
 * debug.
 */
#include "engine/pdf/error.hpp"

#include "engine/doc/read_frame.hpp"

#include "common/numbers.hpp"

namespace tindrel_pdf {

std::string EngineError::text() const {
  switch (kind) {
    case ErrorKind::NoArtboards: return "the document has no artboards";
    case ErrorKind::BadArtboard:
      // An artboard whose page couldn't be written carries the reason.
      if (!message.empty()) return "artboard " + tl::num::integer(index) + " can't be written: " + message;
      // The index is printed as stored, unlike a page's index, which is counted from 0 and raised
      // by one.
      return "artboard " + tl::num::integer(index) + " does not exist";
    case ErrorKind::Unsupported: return "unsupported: " + message;
    case ErrorKind::Write: return "PDF writer error: " + message;
    case ErrorKind::Parse: return "cannot read PDF: " + message;
    case ErrorKind::NoPages: return "the PDF has no pages";
    case ErrorKind::BadSetting: return "invalid PDF setting: " + message;
    case ErrorKind::NeedsPassword: return "the PDF is password-protected: give its password";
    case ErrorKind::WrongPassword: return "the PDF password is wrong";
    case ErrorKind::BadPage:
      // Index 4 with count 2 gives "page 5 does not exist (the PDF has 2)".
      return "page " + tl::num::integer(index + 1) + " does not exist (the PDF has " + tl::num::integer(count) + ")";
    case ErrorKind::PostScript:
      return "this is a PostScript file (an .ai saved in an older format or without PDF compatibility, or an EPS "
             "file), which can't be opened yet: save it as PDF, PDF-compatible .ai or SVG";
    case ErrorKind::PlaceholderOnly:
      return "the file holds only a placeholder page, not its art (it was saved without PDF compatibility): save it "
             "again with PDF compatibility on, or as PDF or SVG";
  }
  // Every enumerator returns above, so this serves only a kind value outside the enum.
  return message;
}

std::string EngineError::debug() const {
  // Indexed by the enum's value, so the names must stay in ErrorKind's order; a kind inserted
  // without its name would shift the names of those after it.
  static constexpr const char* names[] = {"NoArtboards", "BadArtboard",   "Unsupported", "Write",
                                          "Parse",       "NoPages",       "BadSetting",  "NeedsPassword",
                                          "WrongPassword", "BadPage",     "PostScript",  "PlaceholderOnly"};
  std::string name = names[static_cast<std::size_t>(kind)];
  const auto quoted = tindrel_doc::json_read::debug_quoted;
  switch (kind) {
    case ErrorKind::BadArtboard:
      return name + "(" + tl::num::integer(index) + (message.empty() ? "" : ", " + quoted(message)) + ")";
    case ErrorKind::BadPage: return name + "(" + tl::num::integer(index + 1) + ", " + tl::num::integer(count) + ")";
    case ErrorKind::Unsupported:
    case ErrorKind::Write:
    case ErrorKind::Parse:
    case ErrorKind::BadSetting: return name + "(" + quoted(message) + ")";
    // The kinds left have no payload, so a message set on one of them doesn't show here.
    default: return name;
  }
}

}  // namespace tindrel_pdf
