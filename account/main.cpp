// tessaloom-account: the local account service for development and single-machine use.
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/server.hpp"
#include "account/service.hpp"

namespace {

// The ranges and defaults here are written by hand. The checks and initial values in main are what
// apply, so change both together.
constexpr const char* kHelp =
    "Usage: tessaloom-account [options]\n"
    "\n"
    "The local account service of Tessaloom: browser sign-in with local accounts (created on first\n"
    "sign-in), the PKCE code exchange, sessions and the profile nickname. For development and\n"
    "single-machine use; a hosted deployment points the app's settings at its own service.\n"
    "\n"
    "Options:\n"
    "  --port N              port to listen on (default 0: the system picks a free one)\n"
    "  --bind ADDRESS        address to listen on (default 127.0.0.1)\n"
    "  --data-dir DIR        where the database lives (default $XDG_DATA_HOME/tessaloom-account,\n"
    "                        else ~/.local/share/tessaloom-account); it must be this user's folder,\n"
    "                        and is closed to everyone else\n"
    "  --publishable-key KEY the key every request must carry in its apikey header\n"
    "                        (default: one made on first start and kept in the database)\n"
    "  --callback-page URL   a further page sign-ins may return to (repeatable; the loopback\n"
    "                        listener http://127.0.0.1:PORT/auth/callback is always allowed)\n"
    "  --token-lifetime S    seconds an access token lives (1 to 86400, default 3600)\n"
    "  --threads N           serving threads (1 to 64, default 4)\n"
    "  -h, --help            show this text\n"
    "  -V, --version         show the version\n"
    "\n"
    "On start it prints one line: TESSALOOM_ACCOUNT <base address> <publishable key> <data dir>\n"
    "\n"
    "It answers only requests that name it as it listens (Host ADDRESS:PORT, or localhost:PORT on loopback; an\n"
    "Origin, when sent, the same). Password posts are limited per name (10 a minute; 5 wrong ones lock\n"
    "the name for 15 minutes) and new accounts to 10 in 10 minutes.\n";

// Returns the exit status for a bad command line, 2, which main passes on; a failed start exits
// with 1. The message goes to stderr because stdout carries the start line that other programs may
// read.
int bad(const std::string& why) {
  std::fprintf(stderr, "tessaloom-account: %s (see --help)\n", why.c_str());
  return 2;
}

// The whole text must be digits: "80x", "+80", "-1" and the empty string are refused. The range is
// checked after parsing, so "70000" for a port leaves 70000 in out while answering false. Callers
// must not use out after a refusal.
bool number(std::string_view s, std::uint64_t lo, std::uint64_t hi, std::uint64_t& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && out >= lo && out <= hi;
}

// A variable set to the empty string counts as unset. With neither variable the folder is relative
// to the working directory.
std::string default_data_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/tessaloom-account";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share/tessaloom-account";
  return "tessaloom-account";
}

}  // namespace

int main(int argc, char** argv) {
  tl_account::Options o;
  std::string bind = "127.0.0.1";
  // 64 bits wide because number() writes that type. The ranges checked below make the later casts
  // to 16 bits and to int lossless.
  std::uint64_t port = 0, threads = 4;
  // Options are handled from left to right, so a bad one before --help ends with an error instead
  // of the help text.
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--version" || a == "-V") {
      std::printf("tessaloom-account %s\n", TL_ACCOUNT_VERSION);
      return 0;
    }
    // Takes the next argument as the value, even one that starts with dashes, and moves i past it
    // so the loop does not read it as an option.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--port") {
      if (!value(v) || !number(v, 0, 65535, port)) return bad("--port needs a number from 0 to 65535");
    } else if (a == "--bind") {
      if (!value(bind)) return bad("--bind needs an address");
    } else if (a == "--data-dir") {
      // An empty folder is refused here because after the loop an empty data_dir means that none
      // was given.
      if (!value(o.data_dir) || o.data_dir.empty()) return bad("--data-dir needs a folder");
    } else if (a == "--publishable-key") {
      // The start line separates its fields with spaces, so a space in the key would shift the
      // fields after it.
      if (!value(o.publishable_key) || o.publishable_key.empty() || o.publishable_key.size() > 200 ||
          o.publishable_key.find_first_of(" \t\r\n") != std::string::npos)
        return bad("--publishable-key needs a key without spaces");
    } else if (a == "--callback-page") {
      // Only the beginning is compared. The http forms end in a colon, so an http address without
      // a port is refused.
      if (!value(v) || !(v.starts_with("https://") || v.starts_with("http://127.0.0.1:") ||
                         v.starts_with("http://localhost:")))
        return bad("--callback-page needs an https address (http only on 127.0.0.1 or localhost)");
      o.callback_pages.push_back(v);
    } else if (a == "--token-lifetime") {
      if (!value(v) || !number(v, 1, 86400, o.token_lifetime)) return bad("--token-lifetime needs 1 to 86400");
    } else if (a == "--threads") {
      if (!value(v) || !number(v, 1, 64, threads)) return bad("--threads needs 1 to 64");
    } else {
      return bad("unknown option " + std::string(a));
    }
  }
  if (o.data_dir.empty()) o.data_dir = default_data_dir();
  if (bind != "127.0.0.1" && bind != "::1")
    std::fprintf(stderr, "tessaloom-account: listening on %s: other machines can reach this service\n",
                 bind.c_str());
  // The database holds password hashes and the signing key: readable by this user only.
  ::umask(077);
  // Has to follow the umask call, since a file's permissions are set when it is created.
  auto service = tl_account::Service::open(o);
  if (!service) {
    std::fprintf(stderr, "tessaloom-account: %s\n", service.error().c_str());
    return 1;
  }
  // The server keeps a pointer to the service. Declaring the service first means it is destroyed
  // last. The socket is already listening when this returns, so clients may connect before run
  // starts serving them.
  auto server = tl_account::Server::bind(**service, bind, static_cast<std::uint16_t>(port));
  if (!server) {
    std::fprintf(stderr, "tessaloom-account: %s\n", server.error().c_str());
    return 1;
  }
  // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" becomes
  // "[::1]".
  std::string host = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
  // The port is asked of the server because option 0 lets the system choose. The folder comes
  // last, so spaces in its path do not disturb the other fields.
  std::printf("TESSALOOM_ACCOUNT http://%s:%u %s %s\n", host.c_str(), static_cast<unsigned>((*server)->port()),
              (*service)->publishable_key().c_str(), o.data_dir.c_str());
  // Output to a pipe is buffered and run blocks until the service stops, so without the flush a
  // waiting parent process would not see the line.
  std::fflush(stdout);
  (*server)->run(static_cast<int>(threads));
  // Reached once SIGINT or SIGTERM has stopped the server.
  return 0;
}
