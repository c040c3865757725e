// Linked into every test program: gives the process a temporary directory of its own, so that
// tests that CTest runs side by side (each in its own process) never write the same file under
// testing::TempDir() while another reads it. Removed when the process ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct OwnTempDir {
  std::string dir;
  OwnTempDir() {
    const char* base = std::getenv("TEST_TMPDIR");
    if (!base || !*base) base = std::getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    std::string pattern = std::string(base) + "/tessaloom-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return;  // keep the shared directory rather than fail every test
    dir = buf.data();
    ::setenv("TEST_TMPDIR", dir.c_str(), 1);
  }
  ~OwnTempDir() {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const OwnTempDir own_temp_dir;

}  // namespace
