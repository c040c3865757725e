/*
 * Answers which user holds a local TCP socket by matching addresses against the kernel's IPv4 and
 * IPv6 tables. Table text is split into rows, each row's addresses are brought to one 16-byte
 * form, and the owner queries compare those bytes, ports and states. Nothing is cached: each query
 * reads both tables again, so an answer holds for that moment only. The server check runs the
 * listener query first and looks at the connected socket only if the listener is ours.
 */
#include "src/auth/socket_owner.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace app_lib::auth {

namespace {

constexpr int kListen = 0x0A;

// The table's text; the tables are small, but a bound keeps a huge one from eating memory.
std::optional<std::string> read_table(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[16384];
  // The size is tested before each read, so the text can pass 64 MiB by less than one 16 KiB
  // buffer.
  while (text.size() < (64u << 20)) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<std::vector<TcpEntry>> all_entries() {
  auto v4 = read_table("/proc/net/tcp");
  auto v6 = read_table("/proc/net/tcp6");
  // One readable table is enough, as on a system without IPv6; only when both fail do the owner
  // queries answer Unknown.
  if (!v4 && !v6) return std::nullopt;
  auto rows = v4 ? parse_tcp_table(*v4, false) : std::vector<TcpEntry>{};
  if (v6) {
    auto more = parse_tcp_table(*v6, true);
    rows.insert(rows.end(), more.begin(), more.end());
  }
  return rows;
}

bool hex_value(std::string_view s, unsigned long long& out) {
  // Sixteen hex digits fill exactly 64 bits, so the shift below never pushes a digit out. "1F90"
  // runs 1, 31, 505, 8080.
  if (s.empty() || s.size() > 16) return false;
  out = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    out = out << 4 | static_cast<unsigned>(d);
  }
  return true;
}

bool dec_value(std::string_view s, unsigned long long& out) {
  // Nineteen nines still fit in 64 bits, while twenty digits might not, so the sum cannot wrap.
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

// "0100007F:1F90": the kernel prints each 32-bit word of the address as the number it is in memory.
bool address_of(std::string_view s, bool v6, SocketAddress& out) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  auto ip = s.substr(0, colon);
  unsigned long long port = 0;
  if (!hex_value(s.substr(colon + 1), port) || port > 0xffff) return false;
  out.port = static_cast<std::uint16_t>(port);
  out.ip = {};
  if (!v6) {
    unsigned long long w = 0;
    if (ip.size() != 8 || !hex_value(ip, w)) return false;
    // Copying the number back in native byte order undoes the kernel's printing: on a
    // little-endian machine "0100007F" becomes the bytes 7F 00 00 01, which is 127.0.0.1.
    auto word = static_cast<std::uint32_t>(w);
    out.ip[10] = out.ip[11] = 0xff;
    std::memcpy(out.ip.data() + 12, &word, 4);
    return true;
  }
  if (ip.size() != 32) return false;
  for (int i = 0; i < 4; ++i) {
    unsigned long long w = 0;
    if (!hex_value(ip.substr(static_cast<std::size_t>(i) * 8, 8), w)) return false;
    auto word = static_cast<std::uint32_t>(w);
    std::memcpy(out.ip.data() + i * 4, &word, 4);
  }
  return true;
}

bool wildcard(const SocketAddress& a) {
  static const std::array<unsigned char, 16> any6{};
  static const std::array<unsigned char, 16> any4{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
  return a.ip == any6 || a.ip == any4;
}

bool v4(const SocketAddress& a) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.ip.data(), prefix, 12) == 0;
}

}  // namespace

std::optional<SocketAddress> socket_address(const std::string& ip, std::uint16_t port) {
  SocketAddress a;
  a.port = port;
  in_addr v4addr{};
  in6_addr v6addr{};
  if (::inet_pton(AF_INET, ip.c_str(), &v4addr) == 1) {
    a.ip[10] = a.ip[11] = 0xff;
    std::memcpy(a.ip.data() + 12, &v4addr, 4);
    return a;
  }
  if (::inet_pton(AF_INET6, ip.c_str(), &v6addr) == 1) {
    std::memcpy(a.ip.data(), &v6addr, 16);
    return a;
  }
  return std::nullopt;
}

bool is_loopback(const SocketAddress& a) {
  if (v4(a)) return a.ip[12] == 127;
  static const std::array<unsigned char, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a.ip == one;
}

std::vector<TcpEntry> parse_tcp_table(const std::string& text, bool v6) {
  std::vector<TcpEntry> rows;
  std::size_t at = text.find('\n');  // the heading
  // `at` stands on the newline before the next row. Text without a newline gives no rows, and a
  // last row without a closing newline is still read.
  while (at != std::string::npos && at + 1 < text.size()) {
    auto end = text.find('\n', at + 1);
    std::string_view line(text.data() + at + 1, (end == std::string::npos ? text.size() : end) - at - 1);
    // Moves on before any `continue` below, so a skipped row cannot be read again forever.
    at = end;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    std::vector<std::string_view> f;
    std::size_t i = 0;
    // The inode is the tenth field, index 9, so splitting stops there; tx:rx and tr:when are one
    // field each, which puts the uid at index 7.
    while (i < line.size() && f.size() < 10) {
      while (i < line.size() && line[i] == ' ') ++i;
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ') ++j;
      if (j > i) f.push_back(line.substr(i, j - i));
      i = j;
    }
    if (f.size() < 10) continue;
    TcpEntry e;
    unsigned long long st = 0, uid = 0, inode = 0;
    if (!address_of(f[1], v6, e.local) || !address_of(f[2], v6, e.remote) || !hex_value(f[3], st) ||
        !dec_value(f[7], uid) || !dec_value(f[9], inode))
      continue;
    e.state = static_cast<int>(st);
    e.uid = static_cast<uid_t>(uid);
    e.inode = static_cast<unsigned long>(inode);
    rows.push_back(e);
  }
  return rows;
}

SocketOwner listener_owner(const SocketAddress& to, uid_t uid) {
  auto rows = all_entries();
  if (!rows) return SocketOwner::Unknown;
  bool found = false;
  for (const auto& e : *rows) {
    if (e.state != kListen || e.local.port != to.port) continue;
    if (!(e.local.ip == to.ip || wildcard(e.local))) continue;
    found = true;
    // One foreign match settles it even after matches of our own, so the order of the rows does
    // not matter.
    if (e.uid != uid) return SocketOwner::Foreign;
  }
  return found ? SocketOwner::Ours : SocketOwner::Unknown;
}

SocketOwner peer_owner(const SocketAddress& theirs, const SocketAddress& ours, uid_t uid) {
  auto rows = all_entries();
  if (!rows) return SocketOwner::Unknown;
  for (const auto& e : *rows) {
    // The row wanted is the other end's, so its local address is `theirs` and its remote is
    // `ours`. If we connect from port 50000 to 8080, it is the row with local 8080 and remote
    // 50000; our own row has them swapped.
    if (e.state == kListen || !(e.local == theirs) || !(e.remote == ours)) continue;
    // A socket no process holds shows uid 0: that says nothing about who sent what came through it.
    if (e.inode == 0) return SocketOwner::Unknown;
    return e.uid == uid ? SocketOwner::Ours : SocketOwner::Foreign;
  }
  return SocketOwner::Unknown;
}

SocketOwner server_owner(const SocketAddress& server, const SocketAddress& ours, uid_t uid) {
  auto listener = listener_owner(server, uid);
  // Foreign and Unknown both end here. Past this point an Unknown peer still gives Ours, since a
  // connection waiting to be accepted has no inode yet.
  if (listener != SocketOwner::Ours) return listener;
  // The listener may have changed hands after our connection was taken: the accepted socket tells.
  return peer_owner(server, ours, uid) == SocketOwner::Foreign ? SocketOwner::Foreign : SocketOwner::Ours;
}

}  // namespace app_lib::auth
