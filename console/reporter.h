// What the console tells about a check and a run; one implementation for a
// person, one for a program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/exit_code.h"

namespace qv::console {

struct PendingEntry {
  std::string name;  // as the server sent it
  int64_t size = 0;
};

struct FileProgress {
  int index = 0;  // into the pending list
  int count = 0;  // files in the run
  std::string name;
  int64_t done = 0;
  int64_t total = 0;
  /// Body bytes received in the whole run so far.
  int64_t received = 0;
};

/// What a run took from the server and from the folder itself.
struct RunBytes {
  /// Bodies and block indexes as they crossed the wire.
  int64_t wire = 0;
  /// Taken from old copies and partial downloads of files that were built.
  int64_t reused = 0;
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  /// The check's outcome: what is pending (nothing when up to date).
  virtual void Checked(const std::vector<PendingEntry>& pending) = 0;
  virtual void FileStarted(const FileProgress& p) = 0;
  /// After each block received.
  virtual void Progress(const FileProgress& p) = 0;
  virtual void FileFinished(const FileProgress& p) = 0;
  /// An error, with the exit code it leads to; text is as the engine or the
  /// server gave it (bytes, not necessarily UTF-8).
  virtual void Error(ExitCode code, const std::string& text) = 0;
  /// A host program started after the run (its full path).
  virtual void Started(const std::string& program) = 0;
  /// Last of all.
  virtual void Finished(ExitCode code, int updatedFiles, const RunBytes& bytes) = 0;
};

}  // namespace qv::console
