/*
 * Gives the fuzz targets a scratch folder, whole-file reads and writes, a preloaded socket and a
 * path check. A target makes its folder once, and the returned name ends in a slash so that file
 * names can be appended directly. Failed setup of a folder or socket aborts the run.
 */
#include "fuzz_support.h"

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace qv::fuzz {

std::string MakeFolder(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string() + ".XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  static std::vector<std::string> made;
  // Registered once, after the list is constructed, so at exit the handler runs before the list is
  // destroyed.
  if (made.empty())
    std::atexit([] {
      for (const std::string& f : made) std::filesystem::remove_all(f);
    });
  made.push_back(pattern);
  return pattern + "/";
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ServedSocket::ServedSocket(const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  client = fds[0];
  peer = fds[1];
  // Room for any input libFuzzer hands over, so the write never blocks.
  const int room = static_cast<int>(size) + 65536;
  ::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  size_t done = 0;
  // A stream write may take only part of the bytes, so the loop resumes where it stopped.
  while (done < size) {
    const ssize_t n = ::write(peer, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::shutdown(peer, SHUT_WR);
}

ServedSocket::~ServedSocket() {
  if (peer >= 0) ::close(peer);
}

bool InsideFolder(const std::string& folder, const std::string& path) {
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  // The added slashes let one search catch a level at either end: "a/.." becomes "/a/../" and is
  // refused, while "..a" passes.
  const std::string rest = "/" + path.substr(folder.size()) + "/";
  return rest.find("/../") == std::string::npos && rest.find("/./") == std::string::npos;
}

}  // namespace qv::fuzz
