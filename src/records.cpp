#include "src/records.hpp"

namespace app_lib {

tl::json::Value to_json(const FileToOpen& f) {
  return tl::json::Value::object({{"path", f.path}, {"name", f.name}, {"size", f.size}});
}

tl::json::Value to_json(const std::vector<FileToOpen>& files) {
  auto a = tl::json::Value::array();
  for (const auto& f : files) a.push(to_json(f));
  return a;
}

}  // namespace app_lib

std::expected<app_lib::Filter, tl::shell::Detail> tl::shell::FromJson<app_lib::Filter>::read(const tl::json::Value& v) {
  auto fields = record_fields(v, "Filter", {"name", "extensions"});
  if (!fields) return std::unexpected(fields.error());
  auto name = record_field<std::string>((*fields)[0], "name");
  if (!name) return std::unexpected(name.error());
  auto ext = record_field<std::vector<std::string>>((*fields)[1], "extensions");
  if (!ext) return std::unexpected(ext.error());
  return app_lib::Filter{std::move(*name), std::move(*ext)};
}
