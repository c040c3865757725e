#pragma once
// A library opened on its first use instead of bound at start-up (most processes never need it),
// and its functions looked up into a table once:
//   struct Api { TL_FUNCTIONS(TL_ON_USE_FIELD) std::string error; };
//   Api a; void* h = tl::on_use::open(SONAME, a.error);
//   #define LOAD(f) TL_ON_USE_LOAD(a, h, SONAME, f)
// `error` stays empty when the library opened and every function was found; else it says why not.
#include <string>

namespace tl::on_use {

// The library's handle, or nullptr with `error` set to why it could not be opened.
void* open(const char* soname, std::string& error);
// The function `name`, or nullptr (also when `handle` is) with `error`, if still empty, set to what
// is missing.
void* symbol(void* handle, const char* soname, const char* name, std::string& error);

}  // namespace tl::on_use

#define TL_ON_USE_FIELD(f) decltype(&::f) f = nullptr;
#define TL_ON_USE_LOAD(table, handle, soname, f) \
  (table).f = reinterpret_cast<decltype(&::f)>(tl::on_use::symbol((handle), (soname), #f, (table).error));
