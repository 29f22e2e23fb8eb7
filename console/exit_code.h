// The console's exit codes: every outcome of a check or a run maps to one,
// by its cause, so that a script can act on it without reading texts.
#pragma once

#include <exception>

#include "upgrade/release/failure_kind.h"

namespace qv::console {

enum class ExitCode : int {
  UpToDate = 0,
  Usage = 2,  // bad usage or settings
  Updated = 10,
  Pending = 20,       // check: updates are waiting
  Network = 30,       // the server could not be reached or talked to
  Rejected = 40,      // the release was refused (signature, key file, digest)
  LocalWrite = 50,    // a file could not be written, the settings file included
  FolderBusy = 75,    // another run holds the program folder
  Interrupted = 130,  // SIGINT
  Terminated = 143,   // SIGTERM
};

inline int ToInt(ExitCode code) { return static_cast<int>(code); }

/// The code of a failure the engine reported with Status or a false check.
ExitCode ExitCodeOf(FailureKind kind);

/// The code of an error the engine raised (or the worker held): local file
/// errors are the disk's, everything else comes from what the server sent
/// or how the connection ended.
ExitCode ExitCodeOf(const std::exception_ptr& error);

/// The code for a stop by signal number sig.
ExitCode ExitCodeOfSignal(int sig);

}  // namespace qv::console
