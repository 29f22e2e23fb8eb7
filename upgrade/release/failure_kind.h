// Why a check or a run failed, for a front end that acts on the cause (an
// exit code) rather than on the text shown to the user.
#pragma once

namespace qv {

enum class FailureKind {
  None,
  /// The server could not be reached, or a request could not be sent.
  Network,
  /// The server answered with a failure status and its own text.
  Refused,
  /// The release may not be used: key file, signature or a body's digest.
  Rejected,
  /// A local file could not be created or put in place.
  LocalWrite,
};

}  // namespace qv
