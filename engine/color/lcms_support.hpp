#pragma once
// Internal: Little CMS set-up shared by the module's sources.
#include <lcms2.h>

#include <string>

namespace tindrel_color::cms::detail {

// Installs the error handler once; the last engine error text of the calling thread.
void install_error_handler();
std::string take_last_error();
void clear_last_error();

}  // namespace tindrel_color::cms::detail
