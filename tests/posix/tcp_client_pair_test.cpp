// A socket pair adopted in place of a connection, as the fuzz harnesses do.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/tcp_client.h"

namespace qv {
namespace {

TEST(TcpClientPair, APeerThatClosedIsSeenWithoutWaitingAndBytesBeforeItStay) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  TcpClient c;
  c.Adopt(fds[0]);
  EXPECT_FALSE(c.PeerClosed());
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  EXPECT_FALSE(c.PeerClosed());
  EXPECT_EQ(c.ReadByte(), 'a');
  ::shutdown(fds[1], SHUT_WR);
  EXPECT_FALSE(c.PeerClosed());  // "bc" is still to be read
  EXPECT_EQ(c.ReadByte(), 'b');
  EXPECT_EQ(c.ReadByte(), 'c');
  EXPECT_TRUE(c.PeerClosed());
  EXPECT_FALSE(c.Connected());
  ::close(fds[1]);
}

}  // namespace
}  // namespace qv
