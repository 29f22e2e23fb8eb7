// A program the Windows tests start: it says "ready" once it holds what it
// was asked to, then waits to be killed.
//   test_child sleep           a running program whose file is in use
//   test_child lock <folder>   the folder's lock held by another process
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/folder_lock.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "lock") == 0) {
    static qv::FolderLock lock(argv[2]);
    std::printf("%s\n", lock.state() == qv::FolderLock::State::Taken ? "ready" : "refused");
  } else if (argc == 2 && std::strcmp(argv[1], "sleep") == 0) {
    std::printf("ready\n");
  } else {
    return 2;
  }
  std::fflush(stdout);
  ::Sleep(INFINITE);
  return 0;
}
