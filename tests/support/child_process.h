// A program of ours run by a test: arguments in, standard error read line by
// line, signals by its process id. Every wait is bounded; the destructor
// kills the child if it still runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::test {

class ChildProcess {
 public:
  /// Starts program with args; standard output goes to a file read by
  /// Output(), standard error to a pipe.
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  /// Reads standard error until a line containing text; that line, or "" at
  /// the end of the stream or the safety bound.
  std::string WaitForLine(const std::string& text);
  /// Everything read from standard error so far.
  const std::string& ErrorText() const { return err_; }
  void Signal(int sig);
  /// The exit status once the child ends (-1 when it did not end in time,
  /// 128 + n when signal n ended it).
  int Wait();
  /// Whether the child is still running; an ended child's status is kept
  /// for Wait().
  bool Running();
  /// Standard output, whole, once the child has ended.
  std::string Output() const;

 private:
  /// Takes what standard error holds, waiting up to waitMs for it.
  bool ReadMore(int waitMs);

  pid_t pid_ = -1;
  int errFd_ = -1;
  std::string outPath_;
  std::string err_;
  size_t scanned_ = 0;
  int status_ = -1;
};

/// Runs program to its end; its exit status, standard output and error.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace qv::test
