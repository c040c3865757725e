/*
 * Keeps the latest Little CMS error text per thread: the process-wide handler overwrites it and
 * take_last_error empties it, so stale text must be cleared before a call whose error matters.
 */
#include "engine/color/lcms_support.hpp"

#include <mutex>

#include "engine/color/engine_profile.hpp"

namespace tindrel_color::cms {

void EngineProfile::reset() {
  if (h_) cmsCloseProfile(static_cast<cmsHPROFILE>(h_));
  h_ = nullptr;
}

namespace detail {
namespace {
thread_local std::string last_error;

void on_error(cmsContext, cmsUInt32Number, const char* text) { last_error = text ? text : ""; }
}  // namespace

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(on_error); });
}

std::string take_last_error() {
  std::string s = std::move(last_error);
  // A moved-from string has unspecified contents, so it is emptied explicitly.
  last_error.clear();
  return s;
}

void clear_last_error() { last_error.clear(); }

}  // namespace detail
}  // namespace tindrel_color::cms
