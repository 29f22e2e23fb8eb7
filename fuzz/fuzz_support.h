// Shared by the fuzz targets: a program folder that lives as long as the
// process, a socket pair that serves bytes as a peer would, and a check that
// stops the run when an invariant breaks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv::fuzz {

/// Aborts with a message, so libFuzzer records the input.
#define QV_FUZZ_ASSERT(cond)                                                             \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

/// A fresh folder (ending with "/"), removed at exit.
std::string MakeFolder(const char* name);
/// Writes content to folder + name.
void WriteFile(const std::string& path, const std::string& content);
/// Whole content, or "<missing>".
std::string ReadFile(const std::string& path);

/// A socket pair whose peer end has sent bytes and then shut its sending
/// side, as a server that answers and closes; what the client writes waits
/// unread at the peer. The peer end is closed when the object goes away; the
/// client end is for a connection to adopt, which then closes it.
struct ServedSocket {
  ServedSocket(const uint8_t* data, size_t size);
  ~ServedSocket();
  int client = -1;
  int peer = -1;
};

/// True when path lies inside folder: below it by name, with no "."
/// or ".." level left.
bool InsideFolder(const std::string& folder, const std::string& path);

}  // namespace qv::fuzz
