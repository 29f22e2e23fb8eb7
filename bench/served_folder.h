// quorvane-server started on a folder for a benchmark: a free loopback port,
// ready once it listens (hashing a large release takes a moment), stopped by
// the destructor.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qv {
class TQuorvaneUpgrade;
}

namespace qv::bench {

class ServedFolder {
 public:
  /// extra: more options for quorvane-server, such as "--large-files".
  explicit ServedFolder(const std::string& root, const std::vector<std::string>& extra = {});
  ~ServedFolder();
  ServedFolder(const ServedFolder&) = delete;
  ServedFolder& operator=(const ServedFolder&) = delete;

  int Port() const { return port_; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

/// Starts a program with its file descriptor silenced sent to /dev/null;
/// its process id, or -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& args, int silenced = 1);

/// Runs a program with its file descriptor silenced sent to /dev/null and
/// waits for it: the seconds it took, or -1 unless it ended with 0.
double RunProgram(const std::vector<std::string>& args, int silenced = 1);

/// Signs the release at root as its vendor would, with a new key made in
/// work: the arguments that serve it signed (--signature, --key). The key
/// file is copied into host, which is then a signed folder. extra: more
/// options for quorvane-manifest.
std::vector<std::string> SignRelease(const std::string& root, const std::string& work,
                                     const std::string& host,
                                     const std::vector<std::string>& extra = {});

/// Seconds that upgrader's run takes, carried out beside this (main) thread,
/// which serves its notifications; false in ok when the run failed.
double TimedRun(TQuorvaneUpgrade& upgrader, bool& ok);

/// Whether two files hold the same bytes, read through a fixed buffer.
bool SameContent(const std::string& a, const std::string& b);

/// n bytes that do not compress, the same for the same seed.
std::vector<char> Noise(size_t n, unsigned seed);

}  // namespace qv::bench
