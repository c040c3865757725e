// A folder of this benchmark process's own under the temporary folder, made on first use and removed
// at exit, so that two benchmark runs at once never read or overwrite each other's files.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tl_bench {

inline const std::filesystem::path& private_dir() {
  struct Dir {
    std::filesystem::path path;
    Dir() {
      std::string tmpl = (std::filesystem::temp_directory_path() / "tl-bench-XXXXXX").string();
      if (mkdtemp(tmpl.data())) path = tmpl;
      else path = std::filesystem::temp_directory_path();  // writes may then collide; better than none
    }
    ~Dir() {
      std::error_code ec;
      if (path != std::filesystem::temp_directory_path()) std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

}  // namespace tl_bench
