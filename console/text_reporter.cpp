/*
 * Prints reports for a person in one of three styles. On a terminal, Draw rewrites one line from
 * ProgressLine and marks it open in lineOpen_; EndLine closes it, so that an error or the closing
 * summary does not land on the bar. FileStarted sets the time from which Speed measures, so it has
 * to come before the file's other calls. File names are decoded and have their control characters
 * escaped before they are measured or printed.
 */
#include "console/text_reporter.h"

#include <algorithm>

#include "console/terminal_text.h"
#include "platform/format.h"
#include "platform/text_encoding.h"

namespace qv::console {
namespace {

constexpr int kBarWidth = 20;
// A terminal redraw at most this often, besides the first and last of a file.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts a character once, at its
// lead byte.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Columns a UTF-8 text takes: CJK and other wide characters take two.
int Width(const std::string& text) {
  int width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsContinuation(text[i])) continue;
    // Judged by the lead byte alone: 0xE2 begins at U+2000, so "é" (0xC3) counts one column and
    // "中" (0xE4) two.
    width += static_cast<unsigned char>(text[i]) >= 0xE2 ? 2 : 1;
  }
  return width;
}

// The end of text that fits into width columns, led by "...".
std::string FitFromEnd(const std::string& text, int width) {
  if (Width(text) <= width) return text;
  // Goes back one whole character at a time, so the cut never falls inside a UTF-8 sequence. With
  // width 8 the dots take 3 columns, and "abcdefghij" becomes "...fghij".
  size_t start = text.size();
  int used = 3;
  while (start > 0) {
    size_t prev = start - 1;
    while (prev > 0 && IsContinuation(text[prev])) --prev;
    const int w = Width(text.substr(prev, start - prev));
    if (used + w > width) break;
    used += w;
    start = prev;
  }
  std::string fitted = "...";
  fitted.append(text, start, std::string::npos);
  return fitted;
}

}  // namespace

std::string HumanSize(double bytes) {
  if (bytes < 1024) return Format("%.0f B", bytes);
  const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  // Starts at -1 because the first division leads to KiB, at index 0: 1536 becomes "1.5 KiB". The
  // loop stops at TiB, so larger sizes stay in that unit.
  int unit = -1;
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  return Format("%.1f %s", bytes, units[unit]);
}

std::string BytesLine(const RunBytes& bytes) {
  return Format("Received %s, reused %s from local copies.\n",
                HumanSize(static_cast<double>(bytes.wire)).c_str(),
                HumanSize(static_cast<double>(bytes.reused)).c_str());
}

std::string ProgressLine(const FileProgress& p, double bytesPerSecond, int columns) {
  // A total of 0 shows a full bar at 100% instead of dividing by zero.
  const double fraction =
      p.total > 0 ? static_cast<double>(p.done) / static_cast<double>(p.total) : 1.0;
  // Rounds down, so the last cell fills only at the end: 512 of 1024 fills 10 cells, 1023 still
  // only 19.
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<size_t>(kBarWidth + 2), '-');
  bar.front() = '[';
  bar.back() = ']';
  bar.replace(1, static_cast<size_t>(filled), static_cast<size_t>(filled), '#');
  const std::string counter = Format("[%d/%d] ", p.index + 1, p.count);
  const std::string tail =
      Format(" %s %3d%%  %s / %s  %s/s", bar.c_str(), static_cast<int>(fraction * 100),
             HumanSize(static_cast<double>(p.done)).c_str(),
             HumanSize(static_cast<double>(p.total)).c_str(), HumanSize(bytesPerSecond).c_str());
  // One column stays free: a full line would wrap on some terminals.
  const int room = std::max(8, columns - 1 - Width(counter) - Width(tail));
  // Counter and tail keep their length and only the name gives way. The name is made printable
  // first, because escapes such as \x1b take more columns than the byte they replace.
  return counter + FitFromEnd(ForTerminal(NameAsUtf8(p.name)), room) + tail;
}

TextReporter::TextReporter(Style style, std::FILE* out, std::FILE* err, int columns)
    : style_(style), out_(out), err_(err), columns_(columns) {}

void TextReporter::Put(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

void TextReporter::EndLine() {
  // Does nothing unless Draw left a line open, so callers need not check the style.
  if (!lineOpen_) return;
  lineOpen_ = false;
  Put("\n");
}

// The average since FileStarted, not the speed of the moment; 0 while the clock has not advanced
// yet.
double TextReporter::Speed(int64_t done) const {
  const double seconds = std::chrono::duration<double>(Clock::now() - fileStart_).count();
  return seconds > 0 ? static_cast<double>(done) / seconds : 0;
}

void TextReporter::Checked(const std::vector<PendingEntry>& pending) {
  if (style_ == Style::Quiet) return;
  if (pending.empty()) {
    Put("Up to date.\n");
    return;
  }
  std::string text =
      Format("%zu update%s pending:\n", pending.size(), pending.size() == 1 ? "" : "s");
  for (const PendingEntry& e : pending)
    text += "  " + ForTerminal(NameAsUtf8(e.name)) + "  " + HumanSize(static_cast<double>(e.size)) +
            "\n";
  Put(text);
}

void TextReporter::Draw(const FileProgress& p) {
  lastDraw_ = Clock::now();
  lineOpen_ = true;
  // "\r" returns to the first column and ESC[K erases to the line's end, so nothing remains of a
  // longer earlier line. No line end is written, which is why lineOpen_ is set.
  Put("\r\x1b[K" + ProgressLine(p, Speed(p.done), columns_));
}

void TextReporter::FileStarted(const FileProgress& p) {
  // Set in every style, because Lines also prints a speed when the file ends.
  fileStart_ = Clock::now();
  if (style_ == Style::Terminal) Draw(p);
}

void TextReporter::Progress(const FileProgress& p) {
  if (style_ != Style::Terminal) return;
  if (p.done == p.total || Clock::now() - lastDraw_ >= kRedrawEvery) Draw(p);
}

void TextReporter::FileFinished(const FileProgress& p) {
  if (style_ == Style::Terminal) {
    // Draws past the redraw limit, so the line left on screen shows the final figures.
    Draw(p);
    EndLine();
  } else if (style_ == Style::Lines) {
    Put(Format("[%d/%d] %s  %s  %s/s  done\n", p.index + 1, p.count,
               ForTerminal(NameAsUtf8(p.name)).c_str(),
               HumanSize(static_cast<double>(p.total)).c_str(), HumanSize(Speed(p.total)).c_str()));
  }
}

void TextReporter::Error(ExitCode, const std::string& text) {
  // Both streams may share the terminal; ending and flushing the bar's line first puts the message
  // on a line of its own.
  EndLine();
  std::fprintf(err_, "quorvane-update: %s\n", ForTerminal(text, true).c_str());
  std::fflush(err_);
}

void TextReporter::Started(const std::string& program) {
  if (style_ != Style::Quiet) Put("Started " + ForTerminal(program) + "\n");
}

void TextReporter::Finished(ExitCode code, int updatedFiles, const RunBytes& bytes) {
  // Closes the bar of a file that was started but not finished.
  EndLine();
  if (style_ == Style::Quiet) return;
  if (code == ExitCode::Updated)
    Put(Format("Updated %d file%s.\n", updatedFiles, updatedFiles == 1 ? "" : "s"));
  // A failed run may still have moved bytes worth knowing about.
  if (bytes.wire > 0 || bytes.reused > 0) Put(BytesLine(bytes));
}

}  // namespace qv::console
