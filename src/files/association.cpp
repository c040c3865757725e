#include "src/files/state.hpp"

namespace app_lib::files {

void register_file_association() {
  // The class store and desktop exports come with the file-association work; nothing is written yet.
}

void run_powershell(bool) {}

}  // namespace app_lib::files
