/*
 * Converts the shared records to and from JSON.
 */
#include "src/records.hpp"

namespace app_lib {

tl::json::Value to_json(const FileToOpen& f) {
  return tl::json::Value::object({{"path", f.path}, {"name", f.name}, {"size", f.size}});
}

// Keeps the order of the files; an empty vector gives an empty array, not null.
tl::json::Value to_json(const std::vector<FileToOpen>& files) {
  auto a = tl::json::Value::array();
  for (const auto& f : files) a.push(to_json(f));
  return a;
}

}  // namespace app_lib

std::expected<app_lib::Filter, tl::shell::Detail> tl::shell::FromJson<app_lib::Filter>::read(const tl::json::Value& v) {
  using F = app_lib::Filter;
  // Pairs each JSON key with the member it fills.
  return read_record<F>(v, "Filter", Field{"name", &F::name}, Field{"extensions", &F::extensions});
}
