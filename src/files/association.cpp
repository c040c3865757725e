/*
 * Registers the running program as a handler for its own document types, a list of importable
 * types and a link scheme, by writing files under the user's data and configuration folders. The
 * places are worked out from the environment first, then one locked pass stores the icon, updates
 * a JSON store of class keys, and writes the MIME package, two desktop entries and the
 * default-application list. Which own types are claimed is decided early in that pass, and the
 * later steps follow that choice. Writes are skipped when the content is already there, so a
 * repeated run reports no changes and the system databases are refreshed only after a real one. A
 * separate path rewrites the icon line of existing shortcuts that start this program.
 */
#include "src/files/association.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "common/env.hpp"
#include "common/json.hpp"
#include "common/hash.hpp"
#include "common/markup.hpp"
#include "shell/spawn.hpp"
#include "src/files/atomic_write.hpp"
#include "src/files/state.hpp"
#include "src/files/utf8.hpp"
#include "src/icon.hpp"
#include "src/paths.hpp"

namespace app_lib::files {

namespace fs = std::filesystem;

namespace {

// Each row has its own MIME type and ProgID, so associate can claim one extension and leave
// another to a different program.
constexpr OwnType kOwn[] = {
    {"tessaloom", "application/x-tessaloom", "Tessaloom 문서", "Tessaloom.Document"},
    {"kestovan", "application/x-kestovan", "Tessaloom 문서 (이전 형식)", "Kestovan.Document"},
    {"ambrith", "application/x-ambrith", "Tessaloom 문서 (이전 형식)", "Ambrith.Document"},
    {"qz", "application/x-ambrith-qz", "Tessaloom 문서 (이전 형식)", "Ambrith.QzDocument"},
    {"dunmere", "application/x-dunmere", "Tessaloom 문서 (이전 형식)", "Ambrith.LegacyDocument"},
};

// Types the shared MIME database already knows carry no description; the rest are declared by us.
constexpr OpenWithType kOpenWith[] = {
    {"ai", "application/illustrator", nullptr},
    {"eps", "image/x-eps", nullptr},
    {"ps", "application/postscript", nullptr},
    {"pdf", "application/pdf", nullptr},
    {"svg", "image/svg+xml", nullptr},
    {"psd", "image/vnd.adobe.photoshop", nullptr},
    {"psb", "application/x-photoshop-large-document", "Photoshop Large Document"},
    {"af", "application/x-affinity", "Affinity document"},
    {"afdesign", "application/x-affinity-designer", "Affinity Designer document"},
    {"afpub", "application/x-affinity-publisher", "Affinity Publisher document"},
    {"afphoto", "application/x-affinity-photo", "Affinity Photo document"},
    {"tif", "image/tiff", nullptr},
    {"tiff", "image/tiff", nullptr},
};

constexpr const char* kOpenWithComment = "Tessaloom로 여는 파일";
constexpr const char* kOpenWithProgId = "Tessaloom.Artwork";
// Shared by icon_name_for and remove_stale_icons: with a different prefix, icons written earlier
// would no longer be recognised and would stay in the folder.
constexpr std::string_view kIconPrefix = "tessaloom-";

// Our own files are read only as themselves: a link in their place is no file of ours (reading
// through it would copy another file's content into ours).
std::optional<std::string> read_text(const fs::path& p) {
  // O_NONBLOCK keeps the open from hanging on a named pipe with no writer; the type check below
  // then turns the pipe away.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string s;
  // The check is made on the open descriptor, not on the path, so the file that was checked is the
  // file that is read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[8192];
  while (ok) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // A read error part way gives nothing rather than the part read so far, so callers never compare
  // or edit a truncated text.
  if (!ok) return std::nullopt;
  return s;
}

// Writes when the content differs; true when it wrote. A link in the file's place is replaced by the
// file, never written through.
bool write_if_changed(const fs::path& p, const std::string& content) {
  // A file that cannot be read counts as different and is written. False means either that nothing
  // needed writing or that the write failed, so callers can use the result only as a sign that
  // something changed.
  if (auto old = read_text(p); old && *old == content) return false;
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return false;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  return write_file_atomic(p.string(), bytes, 0666, Links::Replace).has_value();
}

std::string xml_escape(std::string_view s) { return tl::markup::escape(s, false); }

std::string fnv1a_hex(std::span<const std::uint8_t> bytes) { return tl::hash::hex16(tl::hash::fnv1a64(bytes)); }

fs::path icon_folder(const fs::path& data_home) { return data_home / "icons" / "hicolor" / "256x256" / "mimetypes"; }

// The user's default-application list, edited in place: other lines and keys stay as they are.
class MimeApps {
 public:
  // Splits at line feeds without keeping them; text() puts one after each line. "a\n\nb" becomes
  // "a", "" and "b" and comes back as "a\n\nb\n", so a file without a final line feed gains one
  // when it is written.
  explicit MimeApps(std::string text) {
    std::size_t b = 0;
    while (b < text.size()) {
      auto e = text.find('\n', b);
      if (e == std::string::npos) e = text.size();
      lines_.push_back(text.substr(b, e - b));
      b = e + 1;
    }
  }
  std::optional<std::string> get(std::string_view section, std::string_view key) const {
    auto at = find(section, key);
    if (!at) return std::nullopt;
    return lines_[*at].substr(key.size() + 1);
  }
  // Replaces the first matching line where it stands, or adds the key to its section, or adds the
  // section at the end of the file, after a blank line unless there is one already or the file is
  // empty.
  void set(std::string_view section, std::string_view key, const std::string& value) {
    std::string line = std::string(key) + "=" + value;
    if (auto at = find(section, key)) {
      lines_[*at] = line;
      return;
    }
    auto head = section_line(section);
    if (!head) {
      if (!lines_.empty() && !lines_.back().empty()) lines_.emplace_back();
      lines_.push_back("[" + std::string(section) + "]");
      lines_.push_back(line);
      return;
    }
    // Finds the end of the section, then steps back over blank lines so the new key joins the
    // others. With "[A]", "x=1", "", "[B]" the first loop stops at index 3 and the second returns
    // to 2, which puts the key right below "x=1" and keeps the blank line before "[B]".
    auto end = *head + 1;
    while (end < lines_.size() && !lines_[end].starts_with("[")) ++end;
    while (end > *head + 1 && lines_[end - 1].empty()) --end;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(end), line);
  }
  std::string text() const {
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  std::optional<std::size_t> section_line(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i] == "[" + std::string(section) + "]") return i;
    return std::nullopt;
  }
  // The search stops at the next line that starts with "[", so a key of the same name in another
  // section is not found. The equals sign must follow the key at once, which keeps "Icon" from
  // matching "Icon[ko]=".
  std::optional<std::size_t> find(std::string_view section, std::string_view key) const {
    auto head = section_line(section);
    if (!head) return std::nullopt;
    for (std::size_t i = *head + 1; i < lines_.size() && !lines_[i].starts_with("["); ++i)
      if (lines_[i].size() > key.size() && lines_[i].starts_with(key) && lines_[i][key.size()] == '=') return i;
    return std::nullopt;
  }
  std::vector<std::string> lines_;
};

// Empty items are dropped, so the usual closing semicolon adds nothing: "a.desktop;b.desktop;"
// gives two items, and an empty value gives none.
std::vector<std::string> split_list(std::string_view value) {
  std::vector<std::string> out;
  std::size_t b = 0;
  while (b <= value.size()) {
    auto e = value.find(';', b);
    if (e == std::string_view::npos) e = value.size();
    if (e > b) out.emplace_back(value.substr(b, e - b));
    b = e + 1;
  }
  return out;
}

// The first desktop entry a list names, when it is not ours.
bool owned_elsewhere(const MimeApps& apps, const char* mime) {
  // A type with no entry, or with an empty list, counts as free to claim.
  auto v = apps.get("Default Applications", mime);
  if (!v) return false;
  auto items = split_list(*v);
  return !items.empty() && items.front() != kDesktopId;
}

// Keeps one run at a time, also across processes; a lock that cannot be taken lets the run go on.
class PassLock {
 public:
  explicit PassLock(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A link in its place would create or lock another file: it goes, and ours takes its place.
    if (fd_ < 0 && errno == ELOOP && ::unlink(file.c_str()) == 0)
      fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Waits until any other holder lets go. Closing the descriptor in the destructor releases the
    // lock, and the system does the same if the process dies, so the file itself can stay.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~PassLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  PassLock(const PassLock&) = delete;
  PassLock& operator=(const PassLock&) = delete;

 private:
  int fd_ = -1;
};

// Removes the icons of earlier contents: files in the folder of the current icon that carry the
// prefix and end in ".png". A name that is not valid UTF-8 is cleared first and so fails the
// prefix test.
void remove_stale_icons(const fs::path& current) {
  FolderListing listing(current.parent_path());
  if (!listing.is_open()) return;
  while (auto entry = readable_entries(listing)) {
    const fs::path p = current.parent_path() / *entry;
    if (p == current) continue;
    std::string name = *entry;
    if (!utf8::valid(name)) name.clear();
    std::error_code ec;
    if (name.starts_with(kIconPrefix) && name.ends_with(".png")) fs::remove(p, ec);
  }
}

// The same text goes into the Exec lines and into the comparison in update_shortcut_icons, so both
// sides must keep using this function to match.
std::string program_text(const fs::path& program) { return utf8::lossy(program.string()); }

// The program an Exec value starts: its first argument with the value and quoting escapes undone.
std::string exec_program(std::string_view value) {
  // First pass: undoes what desktop_value did. It has to come before the quoting is undone,
  // because exec_argument applied the two layers in the opposite order. The stored "/opt/a\\$b"
  // becomes "/opt/a\$b" here, and the loop further down gives /opt/a$b.
  std::string v;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char n = value[++i];
      v += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n;
    } else {
      v += value[i];
    }
  }
  std::string out;
  // An unquoted value ends at its first space, or is taken whole when it has none.
  if (!v.starts_with('"')) return v.substr(0, v.find(' '));
  for (std::size_t i = 1; i < v.size() && v[i] != '"'; ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    else if (v[i] == '%' && i + 1 < v.size() && v[i + 1] == '%') ++i;
    out += v[i];
  }
  return out;
}

// Runs the first copy of the tool that is executable and ignores its result. When neither folder
// has it, nothing happens and the files already written stay as they are.
void refresh(const char* tool, const fs::path& folder) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    std::string path = std::string(dir) + tool;
    if (::access(path.c_str(), X_OK) == 0) {
      (void)tl::shell::run_capture(path, {folder.string()});
      return;
    }
  }
}

}  // namespace

FolderListing::FolderListing(const fs::path& folder) : dir_(::opendir(folder.c_str())) {}

FolderListing::~FolderListing() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

// Gives one name per call, without the two dot entries, and nothing at the end. A folder that
// could not be opened gives nothing from the first call.
std::optional<std::string> readable_entries(FolderListing& listing) {
  while (listing.dir_) {
    errno = 0;
    const dirent* e = ::readdir(static_cast<DIR*>(listing.dir_));
    if (!e) {
      // The end, or a failed read after which the system gives no further entry.
      ::closedir(static_cast<DIR*>(listing.dir_));
      // Cleared so that the destructor does not close the folder a second time and a further call
      // ends at once.
      listing.dir_ = nullptr;
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    // Copied, because the entry belongs to the open folder and the next read may overwrite it.
    return std::string(name);
  }
  return std::nullopt;
}

fs::path class_store_file(const AssociationPlaces& places) { return places.data_home / kIdentifier / "classes.json"; }

namespace {

// The whole store; an unreadable or malformed file counts as empty.
tl::json::Value load_class_store(const fs::path& store) {
  auto text = read_text(store);
  if (!text) return tl::json::Value::object();
  auto v = tl::json::parse(*text);
  if (!v || !v->is_object()) return tl::json::Value::object();
  return std::move(*v);
}

}  // namespace

// The store is an object of keys, each holding an object of named values; a call without a name
// reads the value stored under the empty name. A missing key, a missing name and a value that is
// not text all give nothing.
std::optional<std::string> read_class_value(const fs::path& store, std::string_view key,
                                            std::optional<std::string_view> name) {
  auto all = load_class_store(store);
  const auto* values = all.find(key);
  if (!values || !values->is_object()) return std::nullopt;
  const auto* v = values->find(name.value_or(""));
  if (!v || !v->as_string()) return std::nullopt;
  return *v->as_string();
}

bool set_class_value(const fs::path& store, std::string_view key, std::optional<std::string_view> name,
                     std::string_view text) {
  // A missing value differs from an empty one, so an empty text is still written the first time.
  // The OpenWithProgids entries rely on this, as their text is empty and only the name matters.
  if (read_class_value(store, key, name) == std::optional<std::string>(std::string(text))) return false;
  auto all = load_class_store(store);
  auto* values = all.find(key);
  // A key that is missing or holds something other than an object gets a fresh object; the other
  // keys of the store are kept.
  if (!values || !values->is_object()) values = &all.set(std::string(key), tl::json::Value::object());
  values->set(std::string(name.value_or("")), tl::json::Value(text));
  return write_if_changed(store, tl::json::write(all));
}

std::span<const OwnType> own_types() { return kOwn; }
std::span<const OpenWithType> open_with_types() { return kOpenWith; }

// Two layers in a fixed order: quoting for the command line, then escaping for the desktop file.
// /opt/a$b is quoted as "/opt/a\$b" and stored as "/opt/a\\$b". A percent sign is doubled so that
// it is not taken for a field code such as %f.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // field codes
    quoted += c;
  }
  quoted += '"';
  return desktop_value(quoted);
}

std::string desktop_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The name follows from the bytes, so a changed picture gets a new name and an unchanged one keeps
// its own.
std::string icon_name_for(std::span<const std::uint8_t> icon_bytes) {
  return std::string(kIconPrefix) + fnv1a_hex(icon_bytes);
}

std::optional<fs::path> document_icon_file(const fs::path& data_home, std::span<const std::uint8_t> icon_bytes) {
  if (icon_bytes.empty()) return std::nullopt;
  auto folder = icon_folder(data_home);
  auto name = icon_name_for(icon_bytes);
  auto target = folder / (name + ".png");
  std::error_code ec;
  // The name stands for the content, so an existing regular file is taken as it is. The status is
  // that of the entry itself: a link under this name does not count and is replaced by the rename
  // below.
  if (fs::is_regular_file(fs::symlink_status(target, ec))) return target;
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  // The part file is made anew (whatever was under its name goes), so nothing is written elsewhere.
  auto part = folder / (name + ".part");
  ::unlink(part.c_str());
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  std::size_t done = 0;
  // A write may take only part of the bytes, so the loop goes on from where the last one stopped.
  while (done < icon_bytes.size()) {
    auto n = ::write(fd, icon_bytes.data() + done, icon_bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Both the close and the byte count must succeed before the rename, so an incomplete picture
  // never gets the final name. A part file left by a failure is removed by the next call for the
  // same icon.
  if (::close(fd) != 0 || done != icon_bytes.size()) return std::nullopt;
  fs::rename(part, target, ec);
  if (ec) return std::nullopt;
  return target;
}

// An empty variable counts as unset. HOME is needed only when one of the two XDG folders is not
// given; without a folder for both, or without the program's own path, there is no result and
// callers do nothing.
std::optional<AssociationPlaces> association_places() {
  AssociationPlaces p;
  auto home = tl::env::get("HOME");
  auto data = tl::env::get("XDG_DATA_HOME");
  auto config = tl::env::get("XDG_CONFIG_HOME");
  if (data && !data->empty()) p.data_home = *data;
  else if (home && !home->empty()) p.data_home = fs::path(*home) / ".local" / "share";
  else return std::nullopt;
  if (config && !config->empty()) p.config_home = *config;
  else if (home && !home->empty()) p.config_home = fs::path(*home) / ".config";
  else return std::nullopt;
  std::error_code ec;
  p.program = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.program.empty()) return std::nullopt;
  p.scheme = kIdentifier;
  return p;
}

// The order matters: the icon comes first because the later texts refer to it, then the choice of
// own types, then the files that depend on that choice, and last the removal of old icons. The
// changes returned tell the caller which databases to refresh.
AssociationChanges associate(const AssociationPlaces& places, std::span<const std::uint8_t> icon_bytes) {
  // Held until the function returns, so that two runs do not both read the store and the default
  // list and then overwrite each other's changes.
  PassLock lock(places.data_home / kIdentifier / "association.lock");
  AssociationChanges changes;
  auto icon = document_icon_file(places.data_home, icon_bytes);
  std::string prog = program_text(places.program);
  // Without an icon file the program's own path stands in for it in the class store and the
  // desktop entries.
  std::string icon_text = icon ? utf8::lossy(icon->string()) : prog;

  auto apps_path = places.config_home / "mimeapps.list";
  MimeApps apps(read_text(apps_path).value_or(""));

  // The class store, as the registry's classes key: own types whose extension another ProgID holds are
  // left alone; the open-with ProgID and its extensions are always written.
  const fs::path store = class_store_file(places);
  const std::string command = "\"" + prog + "\" \"%1\"";
  const std::string class_icon = "\"" + icon_text + "\",0";
  auto set = [&](const std::string& key, std::optional<std::string_view> name, std::string_view text) {
    if (set_class_value(store, key, name, text)) changes.classes = true;
  };
  auto set_progid = [&](const std::string& progid, std::string_view description) {
    set(progid, std::nullopt, description);
    set(progid + "\\DefaultIcon", std::nullopt, class_icon);
    set(progid + "\\shell\\open\\command", std::nullopt, command);
  };
  std::vector<const OwnType*> ours;
  for (const auto& t : kOwn) {
    const std::string ext_key = std::string(".") + t.extension;
    auto holder = read_class_value(store, ext_key, std::nullopt);
    // An extension with no holder, an empty holder or our own ProgID is ours to claim. If ".qz" is
    // held by "Other.Doc", the row is skipped before anything is written for it, and it is then
    // also absent from the MIME package, the desktop entry and the defaults.
    if (holder && !holder->empty() && *holder != t.progid) continue;
    if (owned_elsewhere(apps, t.mime)) continue;
    set(ext_key, std::nullopt, t.progid);
    set_progid(t.progid, t.description);
    ours.push_back(&t);
  }
  set_progid(kOpenWithProgId, kOpenWithComment);
  for (const auto& t : kOpenWith) set(std::string(".") + t.extension + "\\OpenWithProgids", kOpenWithProgId, "");

  // The MIME package: our own types with their icon, and the importable types no shared package has.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const auto* t : ours) {
    xml += "  <mime-type type=\"" + std::string(t->mime) + "\">\n";
    xml += "    <comment>" + xml_escape(t->description) + "</comment>\n";
    // The name has no folder or extension: the icon theme finds the file that document_icon_file
    // stored under it with ".png" added.
    if (icon) xml += "    <icon name=\"" + icon_name_for(icon_bytes) + "\"/>\n";
    xml += "    <glob pattern=\"*." + std::string(t->extension) + "\"/>\n";
    xml += "  </mime-type>\n";
  }
  for (const auto& t : kOpenWith) {
    // A null description marks a type the shared database already has, so of this table only the
    // Photoshop large format and the four Affinity types are declared.
    if (!t.description) continue;
    xml += "  <mime-type type=\"" + std::string(t.mime) + "\">\n";
    xml += "    <comment>" + xml_escape(t.description) + "</comment>\n";
    xml += "    <glob pattern=\"*." + std::string(t.extension) + "\"/>\n";
    xml += "  </mime-type>\n";
  }
  xml += "</mime-info>\n";
  changes.mime = write_if_changed(places.data_home / "mime" / "packages" / "com.dunmere.ostrel.xml", xml);

  // The desktop entries: documents, and the deep-link scheme (which takes a URL, not a file).
  std::string types;
  for (const auto* t : ours) types += std::string(t->mime) + ";";
  // Only the previous row is compared, so rows with the same MIME type must stand next to each
  // other in the table, as "tif" and "tiff" do; apart, they would list the type twice.
  std::string last;
  for (const auto& t : kOpenWith)
    if (t.mime != last) types += std::string(t.mime) + ";", last = t.mime;
  std::string entry = "[Desktop Entry]\nType=Application\nName=Tessaloom\nComment=" + desktop_value(kOpenWithComment) +
                      "\nExec=" + exec_argument(prog) + " %f\nIcon=" + desktop_value(icon_text) +
                      "\nTerminal=false\nCategories=Graphics;2DGraphics;VectorGraphics;\nMimeType=" + types + "\n";
  std::string url_entry = "[Desktop Entry]\nType=Application\nName=Tessaloom\nExec=" + exec_argument(prog) +
                          " %u\nIcon=" + desktop_value(icon_text) +
                          "\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/" + places.scheme + ";\n";
  auto apps_dir = places.data_home / "applications";
  changes.desktop = write_if_changed(apps_dir / kDesktopId, entry);
  // The write stands before the "or" so that it runs even when the first entry has changed; the
  // other way round, it would be skipped.
  changes.desktop = write_if_changed(apps_dir / kUrlDesktopId, url_entry) || changes.desktop;

  // Defaults for our own types and the scheme; the importable types only gain an open-with entry.
  for (const auto* t : ours) apps.set("Default Applications", t->mime, std::string(kDesktopId) + ";");
  apps.set("Default Applications", "x-scheme-handler/" + places.scheme, std::string(kUrlDesktopId) + ";");
  last.clear();
  for (const auto& t : kOpenWith) {
    if (t.mime == last) continue;
    last = t.mime;
    // Entries already there keep their order and ours goes last: "a.desktop;" becomes "a.desktop;"
    // followed by our id and a semicolon. A list that already names us, wherever in it, is left
    // alone.
    auto items = split_list(apps.get("Added Associations", t.mime).value_or(""));
    if (std::find(items.begin(), items.end(), kDesktopId) != items.end()) continue;
    std::string value;
    for (const auto& i : items) value += i + ";";
    apps.set("Added Associations", t.mime, value + kDesktopId + ";");
  }
  // The edits above were made in memory only; the file is written once here, and only if its text
  // differs.
  changes.defaults = write_if_changed(apps_path, apps.text());

  // Runs after the files above have been written, so that they name the new icon before the older
  // ones go.
  if (icon && !ours.empty()) remove_stale_icons(*icon);
  return changes;
}

void register_file_association() {
  if (auto off = tl::env::get("OSTREL_FILE_ASSOCIATION"); off && *off == "off") return;
  auto places = association_places();
  if (!places) return;
  // The lock is released when this call returns, so the refresh tools below run without holding up
  // another run.
  auto changes = associate(*places, app_icon_png(saved_icon_is_white()));
  if (changes.mime) refresh("update-mime-database", places->data_home / "mime");
  if (changes.classes || changes.desktop || changes.defaults)
    refresh("update-desktop-database", places->data_home / "applications");
}

void update_shortcut_icons(bool white) {
  if (auto off = tl::env::get("OSTREL_FILE_ASSOCIATION"); off && *off == "off") return;
  auto places = association_places();
  if (!places) return;
  auto icon = document_icon_file(places->data_home, app_icon_png(white));
  if (!icon) return;
  std::string prog = program_text(places->program);
  std::string icon_line = "Icon=" + desktop_value(utf8::lossy(icon->string()));
  std::vector<fs::path> roots{places->data_home / "applications"};
  if (auto home = tl::env::get("HOME"); home && !home->empty()) roots.push_back(fs::path(*home) / "Desktop");
  for (const auto& root : roots) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      // Entries directly in the root have depth 0. Switching off recursion from depth 1 on means
      // shortcuts are found in the root and in its direct subfolders, but no deeper.
      if (it.depth() >= 1) it.disable_recursion_pending();
      if (it->path().extension() != ".desktop" || !it->is_regular_file(ec)) continue;
      auto text = read_text(it->path());
      if (!text) continue;
      MimeApps entry(*text);
      auto exec = entry.get("Desktop Entry", "Exec");
      // Only shortcuts whose Exec starts this very program are touched; those of other programs,
      // or of a copy in another folder, keep their icon.
      if (!exec || exec_program(*exec) != prog) continue;
      // Five is the length of "Icon=", so the escaped value alone is compared and set. A shortcut
      // that already has it is not rewritten.
      if (entry.get("Desktop Entry", "Icon") == icon_line.substr(5)) continue;
      entry.set("Desktop Entry", "Icon", icon_line.substr(5));
      write_if_changed(it->path(), entry.text());
    }
  }
}

}  // namespace app_lib::files
