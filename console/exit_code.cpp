/*
 * Turns a failure kind, a held exception or a stop signal's number into an exit code. Local file
 * errors become LocalWrite; a failure with no more specific case ends as Network.
 */
#include "console/exit_code.h"

#include <csignal>

#include "platform/errors.h"

namespace qv::console {

ExitCode ExitCodeOf(FailureKind kind) {
  switch (kind) {
    case FailureKind::Rejected:
      return ExitCode::Rejected;
    case FailureKind::LocalWrite:
      return ExitCode::LocalWrite;
    case FailureKind::Network:
    case FailureKind::Refused:
    case FailureKind::None:
      break;
  }
  return ExitCode::Network;
}

// error must hold an exception, since rethrowing an empty exception_ptr is undefined. Rethrowing
// is how the stored type is matched again.
ExitCode ExitCodeOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EFCreateError&) {
    return ExitCode::LocalWrite;
  } catch (const EWriteError&) {
    return ExitCode::LocalWrite;
  } catch (const EFOpenError&) {
    return ExitCode::LocalWrite;
  } catch (...) {
    // A dropped or timed-out connection, a malformed manifest or reply.
    return ExitCode::Network;
  }
}

ExitCode ExitCodeOfSignal(int sig) {
  return sig == SIGTERM ? ExitCode::Terminated : ExitCode::Interrupted;
}

}  // namespace qv::console
