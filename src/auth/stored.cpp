#include "src/auth/stored.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/log.hpp"
#include "shell/app.hpp"
#include "src/auth/keyring.hpp"
#include "src/files/atomic_write.hpp"
#include "src/files/path_rules.hpp"
#include "src/files/utf8.hpp"
#include "src/paths.hpp"

namespace app_lib::auth {

namespace {

constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
// Binds the sealed file to this program's use of the key.
constexpr std::string_view kEntropy = "com.dunmere.ostrel sign-in.bin v1";

// A FIFO or device in place of the file is refused at once, never waited on, and so is a link. So is
// a file of another user: whoever put it in our folder chose what it holds (an older copy, say, that a
// logout removed).
std::optional<std::string> read_small_file(const std::string& path, std::size_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size >= 0 &&
            static_cast<std::uint64_t>(st.st_size) <= cap;
  std::string out;
  char buf[4096];
  while (ok) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out.size() + static_cast<std::size_t>(n) > cap) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

// The key file must be ours, a plain file, closed to group and others, and exactly one key long.
bool read_key(const std::string& path, unsigned char (&key)[kKeyBytes]) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
            st.st_size == static_cast<off_t>(kKeyBytes);
  std::size_t got = 0;
  while (ok && got < kKeyBytes) {
    auto n = ::read(fd, key + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok) sodium_memzero(key, kKeyBytes);
  return ok;
}

// A new key appears whole or not at all: written beside, then linked into place (a key made meanwhile
// by another process wins).
bool make_key(const std::string& folder, const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  unsigned char key[kKeyBytes];
  randombytes_buf(key, sizeof key);
  // Named as every temporary file of ours, so that one a kill left behind is swept.
  std::string temp = files::join(folder, files::temp_name_for(kKeyFile));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    sodium_memzero(key, sizeof key);
    return false;
  }
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) &&
            ::fsync(fd) == 0;
  sodium_memzero(key, sizeof key);
  if (::close(fd) != 0) ok = false;
  if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(temp.c_str());
  return ok;
}

// The sealing key: the key file's key mixed with the account's user id and the program's entropy.
bool sealing_key(const std::string& folder, bool create, unsigned char (&out)[kKeyBytes]) {
  std::string path = files::join(folder, kKeyFile);
  unsigned char key[kKeyBytes];
  bool have = false;
  switch (keyring_lookup(key)) {
    case KeyringLookup::Found:
      have = true;
      break;
    case KeyringLookup::Missing:
      // A key file from a run without the keyring moves into it; a new key goes there directly.
      if (read_key(path, key)) {
        if (keyring_store(key)) ::unlink(path.c_str());
        have = true;
      } else if (create) {
        randombytes_buf(key, sizeof key);
        have = keyring_store(key);
        if (!have) sodium_memzero(key, sizeof key);
      } else {
        return false;
      }
      break;
    case KeyringLookup::Unavailable:
      break;
  }
  if (!have && !read_key(path, key)) {
    if (!create || !make_key(folder, path) || !read_key(path, key)) return false;
  }
  std::string context(kEntropy);
  context += " uid=" + std::to_string(::geteuid());
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(context.data()), context.size(), key,
                     sizeof key);
  sodium_memzero(key, sizeof key);
  return true;
}

// A replacement keeps the mode of the file it replaces: one that others could read (copied in, say)
// is closed to them, as a new one is.
bool private_mode(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ((st.st_mode & 0777) == 0600 || ::fchmod(fd, 0600) == 0);
  ::close(fd);
  return ok;
}

std::optional<std::string> sign_in_path() {
  auto dir = app_local_data_dir();
  if (!dir) return std::nullopt;
  return (*dir / kSignInFile).string();
}

}  // namespace

std::string device_json(const Device& d) {
  using tl::json::Value;
  return tl::json::write(Value::object({
      {"user_id", d.user_id},
      {"signed_in_at", d.signed_in_at},
      {"until", d.until},
      {"remembered", d.remembered},
      {"nickname", d.nickname ? Value(*d.nickname) : Value()},
  }));
}

std::optional<Device> parse_device(std::string_view text) {
  auto v = tl::json::parse(text, {tl::json::Duplicates::Refuse, 16});
  if (!v || !v->is_object()) return std::nullopt;
  const auto* user = v->find("user_id");
  const auto* at = v->find("signed_in_at");
  const auto* until = v->find("until");
  const auto* remembered = v->find("remembered");
  const auto* nickname = v->find("nickname");
  if (!user || !user->as_string() || !at || !at->is_integer() || !at->as_u64() || !until || !until->is_integer() ||
      !until->as_u64() || !remembered || !remembered->as_bool())
    return std::nullopt;
  Device d{*user->as_string(), *at->as_u64(), *until->as_u64(), *remembered->as_bool(), std::nullopt};
  if (nickname && !nickname->is_null()) {
    if (!nickname->as_string()) return std::nullopt;
    d.nickname = *nickname->as_string();
  }
  return d;
}

std::optional<std::vector<std::uint8_t>> protect_sign_in(std::span<const std::uint8_t> bytes, Direction direction,
                                                         const std::string& folder) {
  if (sodium_init() < 0) return std::nullopt;
  unsigned char key[kKeyBytes];
  if (!sealing_key(folder, direction == Direction::Protect, key)) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> out;
  if (direction == Direction::Protect) {
    std::vector<std::uint8_t> blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + bytes.size());
    randombytes_buf(blob.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(blob.data() + crypto_secretbox_NONCEBYTES, bytes.data(), bytes.size(), blob.data(), key);
    out = std::move(blob);
  } else if (bytes.size() >= crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    std::vector<std::uint8_t> plain(bytes.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(plain.data(), bytes.data() + crypto_secretbox_NONCEBYTES,
                                   bytes.size() - crypto_secretbox_NONCEBYTES, bytes.data(), key) == 0)
      out = std::move(plain);
  }
  sodium_memzero(key, sizeof key);
  return out;
}

void save_sign_in(AuthFields& f) {
  if (!f.sign_in_path) return;
  const std::string& path = *f.sign_in_path;
  if (!f.device || !f.device->remembered) {
    ::unlink(path.c_str());
    return;
  }
  auto folder = files::parent_path(path).value_or("");
  auto json = device_json(*f.device);
  auto sealed = protect_sign_in({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}, Direction::Protect,
                                folder);
  bool kept = false;
  if (sealed) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A link in place of the file is replaced, never followed out of the folder.
    kept = files::write_file_atomic(path, *sealed, 0600, files::Links::Replace).has_value();
    if (kept) kept = private_mode(path);
  }
  if (!kept) tl::log::warn("ostrel_auth", "sign_in_not_kept");
}

void restore_sign_in(tl::shell::App& app) {
  auto path = sign_in_path();
  std::optional<Device> device;
  if (path) {
    auto folder = files::parent_path(*path).value_or("");
    if (auto blob = read_small_file(*path, 1 << 16)) {
      auto plain = protect_sign_in({reinterpret_cast<const std::uint8_t*>(blob->data()), blob->size()},
                                   Direction::Unprotect, folder);
      if (plain) device = parse_device({reinterpret_cast<const char*>(plain->data()), plain->size()});
    }
    if (device && !(device->remembered && device_is_valid(*device, unix_now()))) device.reset();
  }
  auto state = app.state<AuthState>();
  auto g = state->lock();
  if (!device && path) ::unlink(path->c_str());
  if (device) tl::log::info("ostrel_auth", "sign_in_restored");
  g->sign_in_path = path;
  g->device = std::move(device);
}

void update_stored_nickname(tl::shell::App& app, std::uint64_t generation, std::optional<std::string> nickname) {
  std::optional<std::string> next;
  if (nickname && files::utf8::valid(*nickname)) {
    std::string trimmed(files::utf8::trim(*nickname));
    if (!trimmed.empty() && files::utf8::count(trimmed) <= 40) next = std::move(trimmed);
  }
  auto state = app.state<AuthState>();
  auto g = state->lock();
  if (g->generation != generation || !g->device) return;
  if (g->device->nickname == next) return;
  g->device->nickname = std::move(next);
  save_sign_in(*g);
}

}  // namespace app_lib::auth
