// Who owns a loopback socket: the kernel's tables read back, and the owner checks against a listener and
// a connection held by another process (its uid compared with ours and with another one, so the check
// is exercised where the tests cannot start a second user).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/auth/socket_owner.hpp"

namespace auth = app_lib::auth;

namespace {

int listener(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, 8), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  port = ntohs(a.sin_port);
  return fd;
}

// A child process that holds `fd` (and nothing else of ours) until its pipe closes.
pid_t hold_in_child(int fd, int& release) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[1]);
    char c;
    (void)!::read(p[0], &c, 1);
    ::close(fd);
    ::_exit(0);
  }
  ::close(p[0]);
  release = p[1];
  return pid;
}

void release_child(pid_t pid, int release) {
  ::close(release);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

TEST(SocketOwner, ReadsTheKernelTables) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0 100 0 0 10 0\n"
      "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 0 3 0\n"
      "   2: garbage\n";
  auto rows = auth::parse_tcp_table(v4, false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].local, *auth::socket_address("127.0.0.1", 8080));
  EXPECT_EQ(rows[0].state, 0x0A);
  EXPECT_EQ(rows[0].uid, 1000u);
  EXPECT_EQ(rows[0].inode, 4242u);
  EXPECT_EQ(rows[1].local, *auth::socket_address("127.0.0.1", 0xD431));
  EXPECT_EQ(rows[1].remote, *auth::socket_address("127.0.0.1", 8080));
  EXPECT_EQ(rows[1].inode, 0u);
  const std::string v6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:0050 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000   7        0 99 1 0\n"
      "   1: 0000000000000000FFFF00000100007F:0051 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000   8        0 98 1 0\n";
  rows = auth::parse_tcp_table(v6, true);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].local, *auth::socket_address("::1", 80));
  EXPECT_EQ(rows[0].uid, 7u);
  // An IPv4-mapped address reads as the IPv4 one does.
  EXPECT_EQ(rows[1].local, *auth::socket_address("127.0.0.1", 81));
  EXPECT_TRUE(auth::is_loopback(rows[1].local));
  EXPECT_FALSE(auth::is_loopback(*auth::socket_address("192.0.2.1", 81)));
  EXPECT_FALSE(auth::socket_address("localhost", 80));
}

TEST(SocketOwner, AListenerOfAnotherProcessIsJudgedByItsUid) {
  std::uint16_t port = 0;
  int fd = listener(port);
  int release = -1;
  pid_t child = hold_in_child(fd, release);
  ::close(fd);  // now only the child holds it
  auto at = *auth::socket_address("127.0.0.1", port);
  EXPECT_EQ(auth::listener_owner(at, ::getuid()), auth::SocketOwner::Ours);
  EXPECT_EQ(auth::listener_owner(at, ::getuid() + 1), auth::SocketOwner::Foreign);
  release_child(child, release);
  // Nobody listens any more: the owner cannot be told.
  EXPECT_EQ(auth::listener_owner(at, ::getuid()), auth::SocketOwner::Unknown);
}

TEST(SocketOwner, TheSenderOfAConnectionIsJudgedByItsUid) {
  std::uint16_t port = 0;
  int lfd = listener(port);
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  ::getsockname(c, reinterpret_cast<sockaddr*>(&mine), &len);
  int release = -1;
  pid_t child = hold_in_child(c, release);
  ::close(c);
  int served = ::accept(lfd, nullptr, nullptr);
  ASSERT_GE(served, 0);
  auto sender = *auth::socket_address("127.0.0.1", ntohs(mine.sin_port));
  auto us = *auth::socket_address("127.0.0.1", port);
  EXPECT_EQ(auth::peer_owner(sender, us, ::getuid()), auth::SocketOwner::Ours);
  EXPECT_EQ(auth::peer_owner(sender, us, ::getuid() + 1), auth::SocketOwner::Foreign);
  // Seen from the sender, the server: its listener and its accepted socket.
  EXPECT_EQ(auth::server_owner(us, sender, ::getuid()), auth::SocketOwner::Ours);
  EXPECT_EQ(auth::server_owner(us, sender, ::getuid() + 1), auth::SocketOwner::Foreign);
  release_child(child, release);
  // The sender closed: no process holds its end, whatever uid the table shows.
  EXPECT_NE(auth::peer_owner(sender, us, ::getuid()), auth::SocketOwner::Ours);
  ::close(served);
  ::close(lfd);
}
