/*
 * Writes reports as JsonLine objects through Put, which flushes after each line, so a reader on a
 * pipe sees an event when it happens. The events about a single file share one shape, built in
 * FileEvent. lastPercent_ carries over between calls: FileStarted resets it and Progress uses it
 * to drop repeats, so FileStarted has to come before a file's Progress calls.
 */
#include "console/json_reporter.h"

#include "console/json_text.h"
#include "console/terminal_text.h"

namespace qv::console {

const char* OutcomeWord(ExitCode code) {
  switch (code) {
    case ExitCode::UpToDate:
      return "up_to_date";
    case ExitCode::Usage:
      return "usage";
    case ExitCode::Updated:
      return "updated";
    case ExitCode::Pending:
      return "pending";
    case ExitCode::Network:
      return "network";
    case ExitCode::Rejected:
      return "rejected";
    case ExitCode::LocalWrite:
      return "local_write";
    case ExitCode::FolderBusy:
      return "folder_busy";
    case ExitCode::Interrupted:
      return "interrupted";
    case ExitCode::Terminated:
      return "terminated";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new code lacks its word.
  return "unknown";
}

void JsonReporter::Put(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void JsonReporter::Checked(const std::vector<PendingEntry>& pending) {
  int64_t total = 0;
  for (const PendingEntry& e : pending) total += e.size;
  // The summary goes first and carries the count, so a reader knows how many pending lines follow;
  // with nothing pending it stands alone with zeros.
  Put(JsonLine("checked")
          .Number("pending", static_cast<int64_t>(pending.size()))
          .Number("bytes_total", total)
          .Finish());
  for (size_t i = 0; i < pending.size(); ++i)
    Put(JsonLine("pending")
            .Number("index", static_cast<int64_t>(i))
            .Name("file", pending[i].name)
            .Number("bytes_total", pending[i].size)
            .Finish());
}

void JsonReporter::FileEvent(const char* event, const FileProgress& p) {
  Put(JsonLine(event)
          .Number("index", p.index)
          .Name("file", p.name)
          .Number("bytes_done", p.done)
          .Number("bytes_total", p.total)
          .Number("bytes_received", p.received)
          .Finish());
}

void JsonReporter::FileStarted(const FileProgress& p) {
  lastPercent_ = 0;
  FileEvent("file_started", p);
}

void JsonReporter::Progress(const FileProgress& p) {
  // A file of size 0 counts as 100 percent, which also avoids dividing by zero.
  const int percent = p.total > 0 ? static_cast<int>(p.done * 100 / p.total) : 100;
  // With total 1000, done 105 gives 10 and is written; done 109 gives 10 again and is dropped. As
  // FileStarted sets 0, blocks within the first percent stay silent unless they end the file.
  if (percent == lastPercent_ && p.done != p.total) return;
  lastPercent_ = percent;
  FileEvent("progress", p);
}

void JsonReporter::FileFinished(const FileProgress& p) { FileEvent("file_finished", p); }

void JsonReporter::Error(ExitCode code, const std::string& text) {
  Put(JsonLine("error").Number("code", ToInt(code)).Text("text", text).Finish());
  std::fprintf(err_, "quorvane-update: %s\n", ForTerminal(text, true).c_str());
  std::fflush(err_);
}

void JsonReporter::Started(const std::string& program) {
  Put(JsonLine("started").Text("program", program).Finish());
}

void JsonReporter::Finished(ExitCode code, int updatedFiles, const RunBytes& bytes) {
  Put(JsonLine("finished")
          .Number("code", ToInt(code))
          .Text("outcome", OutcomeWord(code))
          .Number("updated", updatedFiles)
          .Number("wire_bytes", bytes.wire)
          .Number("reused_bytes", bytes.reused)
          .Finish());
}

}  // namespace qv::console
