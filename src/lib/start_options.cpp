/*
 * Sorts the command line into run, help, version or an error, and builds the texts for the two
 * options that answer. Nothing is printed and nothing exits here: the result and the strings go
 * back to the caller. File and link arguments are neither checked nor collected, so Run says only
 * that no option was found.
 */
#include "src/lib/start_options.hpp"

#include "shell/single_instance.hpp"
#include "src/paths.hpp"

namespace app_lib {

// Two passes, so that help and version win over an unknown option wherever they stand: {"--bogus",
// "-h"} gives Help, not an error. Between the two, the one that comes first decides.
std::expected<StartAction, StartOptionError> read_start_options(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") return StartAction::Help;
    if (a == "-V" || a == "--version") return StartAction::Version;
  }
  // A lone "-" is no option; anything else that starts with "-" is one we do not have.
  for (const auto& a : args)
    if (a.size() > 1 && a[0] == '-') return std::unexpected(StartOptionError{"unknown option '" + a + "'"});
  // An empty list also ends here. There is no "--" separator: "--" itself is refused as unknown,
  // and a file named "-x" has to be given as "./-x".
  return StartAction::Run;
}

std::string start_version_text() { return std::string("tessaloom ") + TL_VERSION + "\n"; }

// The option spellings and the exit status 2 are written out by hand, so a change in
// read_start_options or kUsageExitCode has to be carried over here.
std::string start_help_text() {
  return "Usage: tessaloom [FILE | LINK]...\n"
         "\n"
         "The native side of the Tessaloom print-design editor. It runs headless: it serves the embedded\n"
         "page and the command channel on 127.0.0.1 at a random port, prints one line\n"
         "  OSTREL_IPC http://127.0.0.1:PORT TOKEN\n"
         "on standard output and runs until SIGINT or SIGTERM (exit 0). While it runs the same line is kept in\n"
         "  " + tl::shell::channel_file_path(std::string(kIdentifier)) + "\n"
         "A second start hands its FILEs and LINKs to the running instance, prints that instance's line and\n"
         "exits 0; a start with one LINK alone (the browser handing back a sign-in) prints nothing.\n"
         "\n"
         "  FILE   a document to open in the editor\n"
         "  LINK   a " + std::string(kIdentifier) + ":// link (the sign-in callback)\n"
         "\n"
         "Options:\n"
         "  -h, --help     print this help and exit\n"
         "  -V, --version  print the version and exit\n"
         "\n"
         "At start the program registers itself with the desktop (desktop entries, MIME types and icons under\n"
         "the XDG data folder) as a handler of its own documents and of PDF, SVG, TIFF, PostScript, EPS,\n"
         "Illustrator, Photoshop and Affinity files; OSTREL_FILE_ASSOCIATION=off turns that off.\n"
         "\n"
         "Environment:\n"
         "  OSTREL_LOG=trace|debug|info|warn|error|off   log level on standard error (default info)\n"
         "  OSTREL_FILE_ASSOCIATION=off                   no desktop registration\n"
         "  OSTREL_GHOSTSCRIPT=PATH                       the Ghostscript program for EPS conversion\n"
         "  OSTREL_LIQUID_THREADS=N                       workers of the liquid simulation\n"
         "  TINDREL_RENDER_THREADS=N                      workers of the document renderer\n"
         "\n"
         "Exit status: 0 when stopped or after a hand-over, 2 for an unknown option, 101 after a fatal\n"
         "start-up error.\n";
}

}  // namespace app_lib
