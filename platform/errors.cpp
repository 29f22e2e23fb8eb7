/*
 * Fixes each error's text when it is constructed, with the path and the system's reason where a
 * file is involved. The error number is passed in, not fetched here, so a caller must save it
 * before any clean-up that could overwrite it.
 */
#include "platform/errors.h"

#include "platform/format.h"

namespace qv {

EListError::EListError(int index) : Exception(Format("List index out of bounds (%d)", index)) {}

EFOpenError::EFOpenError(const std::string& path, int err)
    : Exception(Format("Cannot open file \"%s\". %s", path.c_str(), SysErrorMessage(err).c_str())) {
}

EFCreateError::EFCreateError(const std::string& path, int err)
    : Exception(
          Format("Cannot create file \"%s\". %s", path.c_str(), SysErrorMessage(err).c_str())) {}

EWriteError::EWriteError(const std::string& path, int err)
    : Exception(
          Format("Cannot write to file \"%s\". %s", path.c_str(), SysErrorMessage(err).c_str())) {}

EConnClosedGracefully::EConnClosedGracefully() : ESocketError("Connection Closed Gracefully.") {}

EReadTimeout::EReadTimeout() : ESocketError("Read timed out.") {}

}  // namespace qv
