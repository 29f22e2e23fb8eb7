// The messages TcpClient gives for failures whose error numbers and texts
// are the system's own.
#pragma once

#include <string>

namespace qv::test {

/// The peer reset the connection.
std::string ResetError();
/// Stop ended the connect.
std::string CanceledError();

}  // namespace qv::test
