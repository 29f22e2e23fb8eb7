// Error types raised by the platform layer. Every message is the text the user
// sees, so callers show what() as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace qv {

/// Base of every error this program raises on purpose.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A text that is not an integer by the conversion rules.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

/// An index outside a list (a manifest line with too few fields, no header).
class EListError : public Exception {
 public:
  explicit EListError(int index);
};

/// A file that cannot be opened for reading.
class EFOpenError : public Exception {
 public:
  EFOpenError(const std::string& path, int err);
};

/// A file that cannot be created, emptied or written.
class EFCreateError : public Exception {
 public:
  EFCreateError(const std::string& path, int err);
};

/// A write that stored fewer bytes than given (full disk, I/O error).
class EWriteError : public Exception {
 public:
  EWriteError(const std::string& path, int err);
};

/// Any failure of the TCP connection; the message names the cause.
class ESocketError : public Exception {
 public:
  using Exception::Exception;
};

/// The peer closed the connection before the bytes asked for arrived.
class EConnClosedGracefully : public ESocketError {
 public:
  EConnClosedGracefully();
};

/// No byte arrived within the read time limit.
class EReadTimeout : public ESocketError {
 public:
  EReadTimeout();
};

/// The system's text for one of its error numbers (errno on POSIX, a Win32
/// error code on Windows: each platform call reports its own system's).
std::string SysErrorMessage(int err);

/// The error number the calling thread's last failed platform call left.
int LastSystemError();

}  // namespace qv
