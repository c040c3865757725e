#pragma once
// The updater: the release manifest over https, the version order, the platform entry, the download
// of a package and its minisign check. Only a verified package is ever installed (install.hpp).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace app_lib::updates {

inline constexpr std::chrono::milliseconds kRequestLimit{30000};
// The largest package a download takes: the program file with room to grow. A host that sends or
// announces more is refused without reading on, so it cannot fill the memory.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;

struct AvailableUpdate {
  std::string version;
  std::string download_url;
  std::string signature;
  std::vector<std::string> headers;  // "Name: value"
  std::chrono::milliseconds timeout = kRequestLimit;
  std::uint64_t max_package_bytes = kMaxPackageBytes;
  std::string running_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string platform;
};

struct Updater {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string running_version;
  std::vector<std::string> headers;
  std::chrono::milliseconds timeout = kRequestLimit;

  // None when the manifest offers nothing newer for this platform.
  std::expected<std::optional<AvailableUpdate>, std::string> check() const;
};

// From the "updater" settings; fails when they cannot be used.
std::expected<Updater, std::string> build_updater(const tl::json::Value& settings, std::string running_version,
                                                  std::chrono::milliseconds timeout);

// Semantic-version order (pre-releases before their release, build metadata ignored); none when a
// text is not a version. Leading "v" characters are dropped.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The manifest's release when it is newer than `running` and has an entry for one of `platforms`.
std::expected<std::optional<AvailableUpdate>, std::string> release_from_manifest(
    const tl::json::Value& manifest, const std::string& running, const std::vector<std::string>& platforms);
// This build's platform keys, in the order they are looked up.
std::vector<std::string> platform_keys();

// Downloads the package and checks it against `pubkey`, including the signed version.
std::expected<std::vector<std::uint8_t>, std::string> download_and_verify(const AvailableUpdate& update,
                                                                          const std::string& pubkey);

#ifdef TL_TEST_HOOKS
// Tests only: trust this certificate file and use this request limit.
void set_update_transport_for_tests(std::optional<std::string> ca_file, std::optional<std::chrono::milliseconds> limit);
std::chrono::milliseconds update_request_limit();
#endif

}  // namespace app_lib::updates
