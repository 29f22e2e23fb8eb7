// Progress for a person: on a terminal one line per file with a bar, sizes
// and speed, redrawn in place; into a pipe or file one plain line per file;
// with --quiet nothing but errors. Errors go to standard error.
#pragma once

#include <chrono>
#include <cstdio>

#include "console/reporter.h"

namespace qv::console {

class TextReporter : public Reporter {
 public:
  enum class Style { Terminal, Lines, Quiet };
  /// columns: the terminal's width (Terminal only).
  TextReporter(Style style, std::FILE* out, std::FILE* err, int columns = 80);
  void Checked(const std::vector<PendingEntry>& pending) override;
  void FileStarted(const FileProgress& p) override;
  void Progress(const FileProgress& p) override;
  void FileFinished(const FileProgress& p) override;
  void Error(ExitCode code, const std::string& text) override;
  void Started(const std::string& program) override;
  void Finished(ExitCode code, int updatedFiles, const RunBytes& bytes) override;

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(const FileProgress& p);
  void EndLine();
  void Put(const std::string& text);
  double Speed(int64_t done) const;

  Style style_;
  std::FILE* out_;
  std::FILE* err_;
  int columns_;
  bool lineOpen_ = false;
  Clock::time_point fileStart_;
  Clock::time_point lastDraw_;
};

/// Bytes as a person reads them: "512 B", "1.5 KiB", "2.0 MiB", "1.2 GiB".
std::string HumanSize(double bytes);

/// The closing line of a run: what came over the wire and what the folder
/// itself supplied.
std::string BytesLine(const RunBytes& bytes);

/// The progress line of a file, fitted into columns (the name is shortened
/// from its start when it does not fit).
std::string ProgressLine(const FileProgress& p, double bytesPerSecond, int columns);

}  // namespace qv::console
