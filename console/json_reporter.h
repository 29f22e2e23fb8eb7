// --json: one JSON object per line on standard output, flushed at once.
// Progress comes at most once per whole percent of a file (and at its end),
// so a large file does not flood the reader with one line per block.
#pragma once

#include <cstdio>

#include "console/reporter.h"

namespace qv::console {

class JsonReporter : public Reporter {
 public:
  JsonReporter(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}
  void Checked(const std::vector<PendingEntry>& pending) override;
  void FileStarted(const FileProgress& p) override;
  void Progress(const FileProgress& p) override;
  void FileFinished(const FileProgress& p) override;
  void Error(ExitCode code, const std::string& text) override;
  void Started(const std::string& program) override;
  void Finished(ExitCode code, int updatedFiles, const RunBytes& bytes) override;

 private:
  void FileEvent(const char* event, const FileProgress& p);
  void Put(const std::string& line);
  std::FILE* out_;
  std::FILE* err_;
  int lastPercent_ = 0;  // of the current file, as last reported
};

/// The word for an exit code in the "finished" event.
const char* OutcomeWord(ExitCode code);

}  // namespace qv::console
