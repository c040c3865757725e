#pragma once
// Records the application's commands and events share.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "shell/args.hpp"

namespace app_lib {

// One file handed to the front end (launch files, open dialog, "open-files").
struct FileToOpen {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  bool operator==(const FileToOpen&) const = default;
};
using GrantedFile = FileToOpen;
tl::json::Value to_json(const FileToOpen& f);
tl::json::Value to_json(const std::vector<FileToOpen>& files);

// A file-dialog filter.
struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

}  // namespace app_lib

template <>
struct tl::shell::FromJson<app_lib::Filter> {
  static std::expected<app_lib::Filter, Detail> read(const tl::json::Value& v);
};
