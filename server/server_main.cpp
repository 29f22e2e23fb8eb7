// quorvane-server --root DIR [...]: serves a release folder to updaters.
// SIGHUP publishes the folder again; SIGINT and SIGTERM stop it.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/format.h"
#include "server/descriptor_limit.h"
#include "server/event_log.h"
#include "server/option_reader.h"
#include "server/program_help.h"
#include "server/update_server.h"

namespace {

using namespace qv::server;

// Waits for signals on this thread; the loops never see them.
int ServeUntilStopped(const ServerOptions& options, const sigset_t& signals) {
  const EventLog log(options.quiet);
  // The limit is raised before the server is built and compared with its old value, so the notice
  // appears only when something changed.
  const uint64_t needed = DescriptorsFor(options.maxConnections);
  const DescriptorLimit limit = RaiseDescriptorLimit(needed);
  if (limit.now > limit.before)
    log.Notice(qv::Format("descriptor limit raised from %llu to %llu (hard limit %llu)",
                          static_cast<unsigned long long>(limit.before),
                          static_cast<unsigned long long>(limit.now),
                          static_cast<unsigned long long>(limit.hard)));
  UpdateServer server(options);
  // A lower limit doesn't stop the start. With 4096 asked for and a ConnectionLimit of 1000, the
  // log says "at most 1000 connections instead of 4096" and serving goes on.
  if (server.ConnectionLimit() < options.maxConnections)
    log.Notice(
        qv::Format("only %llu descriptors may be open: at most %d connections instead of %d; "
                   "raise the hard limit (ulimit -Hn) or lower --max-connections",
                   static_cast<unsigned long long>(limit.now), server.ConnectionLimit(),
                   options.maxConnections));
  log.Notice(qv::Format("listening on %s:%u, %zu files", options.bind.c_str(), server.Port(),
                        server.Current()->Entries().size()));
  for (;;) {
    int sig = 0;
    // sigwait returns an error number instead of setting errno. After a failure sig names no
    // signal, so the wait starts over.
    if (sigwait(&signals, &sig) != 0) continue;
    // The set holds SIGHUP, SIGINT and SIGTERM, so whatever is not SIGHUP asks for a stop.
    if (sig != SIGHUP) break;
    // Caught inside the loop, so a failed republish costs one log line and the next signal is
    // still waited for.
    try {
      const auto release = server.Republish();
      log.Notice(qv::Format("republished, %zu files", release->Entries().size()));
    } catch (const qv::Exception& e) {
      log.Notice(std::string("republish failed, still serving the previous manifest: ") + e.what());
    }
  }
  server.Stop();
  log.Notice("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Answered before parsing, so help works without --root. A failed write to stdout gives status
  // 1.
  if (HelpAsked(args)) return std::fputs(ServerHelp(), stdout) < 0 ? 1 : 0;
  try {
    options = ParseServerOptions(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quorvane-server: %s\n%s", e.what(), ServerUsage());
    // Status 2 marks a bad command line; a qv::Exception while starting or serving gives 1.
    return 2;
  }
  // Blocked before any thread starts, so every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&signals, sig);
  sigset_t blocked = signals;
  // SIGPIPE is blocked but left out of the waited set: writing to a connection the peer has closed
  // then fails with EPIPE instead of ending the process, and sigwait never returns for it.
  sigaddset(&blocked, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  try {
    return ServeUntilStopped(options, signals);
  } catch (const qv::Exception& e) {
    std::fprintf(stderr, "quorvane-server: %s\n", e.what());
    return 1;
  }
}
