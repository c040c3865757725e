#pragma once
// Who owns a local TCP socket, read from the kernel's socket tables (/proc/net/tcp and tcp6): any user
// can listen on a free loopback port or connect to one, so the sign-in talks only to sockets of its own
// user.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::auth {

// An address and port; IPv4 as its IPv4-mapped IPv6 form.
struct SocketAddress {
  std::array<unsigned char, 16> ip{};
  std::uint16_t port = 0;
  bool operator==(const SocketAddress&) const = default;
};
// From a numeric address text ("127.0.0.1", "::1"); none for anything else.
std::optional<SocketAddress> socket_address(const std::string& ip, std::uint16_t port);
bool is_loopback(const SocketAddress& a);

struct TcpEntry {
  SocketAddress local, remote;
  int state = 0;  // 0x0A: listening
  uid_t uid = 0;
  unsigned long inode = 0;  // 0: no process holds the socket (not yet accepted, or closed)
};
// The rows of one table's text; rows that do not read are skipped.
std::vector<TcpEntry> parse_tcp_table(const std::string& text, bool v6);

enum class SocketOwner { Ours, Foreign, Unknown };

// Owner of what listens where a connection to `to` goes: every listener that could take it (on its
// address or on a wildcard) must belong to `uid`; Unknown when none is found or the tables are unreadable.
SocketOwner listener_owner(const SocketAddress& to, uid_t uid);
// Owner of the socket that, on this machine, holds the other end of our connection from `ours` to
// `theirs` (a peer that connected to us, or the accepted socket of the server we connected to); Unknown
// when no process holds it.
SocketOwner peer_owner(const SocketAddress& theirs, const SocketAddress& ours, uid_t uid);
// The server we are connected to: its listener is `uid`'s, and so is the accepted socket once a process
// holds it.
SocketOwner server_owner(const SocketAddress& server, const SocketAddress& ours, uid_t uid);

}  // namespace app_lib::auth
