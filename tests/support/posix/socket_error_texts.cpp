/*
 * Gives socket error texts with Linux's numbers: 104 for ECONNRESET, 125 for ECANCELED.
 */
#include "support/socket_error_texts.h"

namespace qv::test {

std::string ResetError() { return "Socket Error # 104\r\nConnection reset by peer"; }

std::string CanceledError() { return "Socket Error # 125\r\nOperation canceled"; }

}  // namespace qv::test
