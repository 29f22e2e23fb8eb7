#include "support/unopenable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qv::test {

// Opening a pipe for reading waits for a writer; the check opens without
// waiting and fails.
UnopenableFile::UnopenableFile(const std::string& path) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

UnopenableFile::~UnopenableFile() = default;

}  // namespace qv::test
