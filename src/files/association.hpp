#pragma once
// The freedesktop form of the document association: the program's desktop entries, a shared-MIME-info
// package for its own document types, the document icon in the user's icon theme, and the user's
// default-application list. Own types another program already handles are left to it; the importable
// types only gain the program in their open-with list.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::files {

inline constexpr const char* kDesktopId = "com.dunmere.ostrel.desktop";
inline constexpr const char* kUrlDesktopId = "com.dunmere.ostrel-url.desktop";

struct OwnType {
  const char* extension;
  const char* mime;
  const char* description;
  const char* progid;
};
// In the order they are handled.
std::span<const OwnType> own_types();
struct OpenWithType {
  const char* extension;
  const char* mime;
  const char* description;  // set where no shared package defines the type
};
std::span<const OpenWithType> open_with_types();

struct AssociationPlaces {
  std::filesystem::path data_home;    // XDG_DATA_HOME
  std::filesystem::path config_home;  // XDG_CONFIG_HOME
  std::filesystem::path program;
  std::string scheme;  // the deep-link scheme
};
// From the environment; none without a home folder or a program path.
std::optional<AssociationPlaces> association_places();

struct AssociationChanges {
  bool classes = false;   // a value of the class store was written
  bool mime = false;      // the MIME package was written
  bool desktop = false;   // a desktop entry was written
  bool defaults = false;  // the default-application list was written
  bool any() const { return classes || mime || desktop || defaults; }
};
// One pass: writes only what differs and removes the other variant's icon once the current one is in
// place. Passes are kept one after another by a lock file.
AssociationChanges associate(const AssociationPlaces& places, std::span<const std::uint8_t> icon_bytes);

// The per-user class store standing in for the registry's classes key: values by key and value name
// (none: the key's default value), kept in "classes.json" beside the association lock.
std::filesystem::path class_store_file(const AssociationPlaces& places);
// The value as text; nothing when the store, the key or the value is missing or the value is no text.
std::optional<std::string> read_class_value(const std::filesystem::path& store, std::string_view key,
                                            std::optional<std::string_view> name);
// Writes the value unless it already holds exactly this text; true when it wrote and the write succeeded.
bool set_class_value(const std::filesystem::path& store, std::string_view key, std::optional<std::string_view> name,
                     std::string_view text);

// The icon file "tessaloom-<FNV-1a of the bytes>.png" in the theme folder; written when missing.
std::optional<std::filesystem::path> document_icon_file(const std::filesystem::path& data_home,
                                                        std::span<const std::uint8_t> icon_bytes);
std::string icon_name_for(std::span<const std::uint8_t> icon_bytes);

// An open folder listing of the icon clean-up.
class FolderListing {
 public:
  explicit FolderListing(const std::filesystem::path& folder);
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  bool is_open() const { return dir_ != nullptr; }

 private:
  friend std::optional<std::string> readable_entries(FolderListing& listing);
  void* dir_ = nullptr;  // DIR*
};
// The listing's next entry that could be read ("." and ".." never appear), by name; nothing at the end,
// when the listing is closed, and at every later call. A failed read passes over to the next entry; the
// system ends a listing at its first failed read, so that is its end here.
std::optional<std::string> readable_entries(FolderListing& listing);

// One argument of a desktop entry's Exec key, quoted and escaped for the key's value.
std::string exec_argument(std::string_view arg);
// A desktop entry string value with its escapes.
std::string desktop_value(std::string_view text);

// Re-points the user's launchers (desktop entries in the applications and desktop folders, one level
// down) that start this program at the chosen variant's icon.
void update_shortcut_icons(bool white);

}  // namespace app_lib::files
