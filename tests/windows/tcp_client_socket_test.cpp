// What the Windows socket under a TcpClient must be: not handed to child
// processes, and sending small writes at once.
#include <gtest/gtest.h>

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "platform/tcp_client.h"
#include "support/script_server.h"

namespace qv {
namespace {

// The socket as the client hands it to its send call.
class SeenSocket : public TcpClient {
 public:
  SocketHandle seen = -1;

 protected:
  long SysSend(SocketHandle fd, const void* data, size_t n) override {
    seen = fd;
    return TcpClient::SysSend(fd, data, n);
  }
};

TEST(TcpClientWindows, TheSocketIsNotInheritedAndSendsWithoutDelay) {
  test::ScriptServer server([](test::ScriptConn& conn) { conn.WaitForClose(); });
  SeenSocket c;
  c.Host = "127.0.0.1";
  c.Port = server.Port();
  c.Connect();
  c.Send("x");
  ASSERT_NE(c.seen, -1);
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(c.seen), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  BOOL noDelay = FALSE;
  int len = sizeof noDelay;
  ASSERT_EQ(::getsockopt(static_cast<SOCKET>(c.seen), IPPROTO_TCP, TCP_NODELAY,
                         reinterpret_cast<char*>(&noDelay), &len),
            0);
  EXPECT_TRUE(noDelay);
}

}  // namespace
}  // namespace qv
