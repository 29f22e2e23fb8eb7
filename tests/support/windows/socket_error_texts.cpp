#include "support/socket_error_texts.h"

#include "platform/errors.h"

namespace qv::test {
namespace {

// The texts come from the system's message tables, which differ between
// Windows versions and Wine; the numbers are what must hold.
std::string SocketError(int err) {
  return "Socket Error # " + std::to_string(err) + "\r\n" + SysErrorMessage(err);
}

}  // namespace

std::string ResetError() { return SocketError(10054); }  // WSAECONNRESET

std::string CanceledError() { return SocketError(995); }  // WSA_OPERATION_ABORTED

}  // namespace qv::test
