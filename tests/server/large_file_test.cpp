// A file of 2 GiB and more: refused by the walk unless asked for, and then
// served only by range, since get-file's 32-bit size cannot carry it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/wire.h"
#include "raw_client.h"
#include "server/listed_file.h"
#include "server/publish_error.h"
#include "server/release.h"
#include "server/update_server.h"
#include "server_fixture.h"
#include "support/release.h"
#include "support/script_server.h"

namespace qv {
namespace {

using test::RawClient;
using test::RequestFrame;
using test::TempDir;
using wire::RangesRequestText;

// All holes but its last bytes, so it costs no disk.
constexpr int64_t kHugeSize = 3LL << 30;
const std::string kTail = "last bytes";
// Of the whole file, taken with md5sum.
constexpr const char* kHugeMd5 = "166396250336f7d4544fbba5c21d7f9d";

// False where the file system keeps no holes.
bool MakeSparse(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st {};
  const bool sparse =
      ::ftruncate(fd, kHugeSize) == 0 &&
      ::pwrite(fd, kTail.data(), kTail.size(), kHugeSize - static_cast<int64_t>(kTail.size())) ==
          static_cast<ssize_t>(kTail.size()) &&
      ::fstat(fd, &st) == 0 && st.st_blocks * 512 < (1 << 20);
  ::close(fd);
  return sparse;
}

class LargeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release.Write("small.txt", "small");
    if (!MakeSparse(release.Path() + "huge.bin")) GTEST_SKIP() << "no sparse files here";
  }

  TempDir release;
};

TEST_F(LargeFileTest, IsRefusedWithoutTheOption) {
  server::PublishSettings settings;
  settings.root = release.Path();
  try {
    server::Release::Build(settings);
    ADD_FAILURE() << "published";
  } catch (const server::PublishError& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "huge.bin: 3221225472 bytes; a file of 2 GiB or more is listed only with "
                  "--large-files"),
              std::string::npos)
        << e.what();
  }
}

// One publish of the whole file: its digest takes a few seconds.
TEST_F(LargeFileTest, IsListedWithTheOptionAndServedOnlyByRange) {
  auto options = test::TestOptions(release.Path());
  options.publish.largeFiles = true;
  server::UpdateServer server(options);
  EXPECT_EQ(server.Current()->Text(), "0|\r\nhuge.bin|3221225472|" + std::string(kHugeMd5) +
                                          "|32\r\nsmall.txt|5|" + test::Md5Of("small") + "|32\r\n");
  RawClient c(server.Port());
  ASSERT_EQ(c.Ask(cmdCheck, "").status, 0);

  const RawClient::Reply whole = c.Ask(cmdGetFile, "huge.bin");
  EXPECT_EQ(whole.status, 2);
  EXPECT_EQ(whole.block, server::kFileTooLarge);

  const auto ask = [&](const std::vector<wire::ByteRange>& ranges) {
    c.Send(RequestFrame(cmdGetRanges, RangesRequestText(ranges, "huge.bin")));
    return c.ReadRangesReply();
  };
  const uint64_t size = kHugeSize;
  const auto tail = ask({{size - 10, 10}});
  EXPECT_EQ(tail.status, 1);
  EXPECT_EQ(tail.fileSize, size);
  EXPECT_EQ(tail.bytes, kTail);
  // Across 2 GiB, from beyond it, and at the end.
  const auto across = ask({{0x7ffffffe, 4}, {size - 3, 3}, {0xbffffff0, 2}, {size, 0}});
  EXPECT_EQ(across.status, 1);
  EXPECT_EQ(across.bytes, std::string(4, '\0') + "tes" + std::string(2, '\0'));
  const auto past = ask({{size - 1, 2}});
  EXPECT_EQ(past.status, 2);
  EXPECT_EQ(past.bytes, "range outside the file");
  EXPECT_EQ(c.Ask(cmdGetFile, "small.txt").block, "small");
}

}  // namespace
}  // namespace qv
