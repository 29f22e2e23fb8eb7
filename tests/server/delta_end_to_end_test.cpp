// Block deltas against the real server over loopback: for each way a new
// file can relate to the copy a folder holds, the file ends byte for byte
// right and only what the copy lacks crosses the wire.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/update_server.h"
#include "server_fixture.h"
#include "support/release.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv {
namespace {

using test::ReadAll;
using test::TempDir;

// Counts every byte the updater takes from its socket.
class CountingClient : public TcpClient {
 public:
  uint64_t received = 0;

 protected:
  long SysRecv(SocketHandle fd, void* data, size_t n) override {
    const long got = TcpClient::SysRecv(fd, data, n);
    if (got > 0) received += static_cast<uint64_t>(got);
    return got;
  }
};

using test::Noise;

constexpr size_t kSize = 256 << 10;
// What the server indexes a file of kSize in.
const uint32_t kBlock = wire::IndexBlockSize(kSize);

const std::string& NewFile() {
  static const std::string bytes = Noise(kSize, 42);
  return bytes;
}

std::string Flipped(std::string s, size_t at, size_t n) {
  for (size_t i = at; i < at + n; ++i) s[i] = static_cast<char>(~s[i]);
  return s;
}

struct DeltaCase {
  const char* label;
  std::string newFile;
  std::optional<std::string> oldCopy;
  std::optional<std::string> part;
  /// Most body bytes the file may cost, the index aside.
  size_t maxBody;
  bool asksForIndex;
};
void PrintTo(const DeltaCase& c, std::ostream* os) { *os << c.label; }

std::vector<DeltaCase> Cases() {
  const std::string& now = NewFile();
  const std::string half = now.substr(0, kSize / 2);
  std::string deleted = now;
  deleted.erase(100000, 100);
  return {
      {"NoMatch", now, Noise(kSize, 7), {}, kSize, true},
      {"OneBlockChanged", now, Flipped(now, 10000, 100), {}, kBlock, true},
      {"InsertedAtStart", Noise(100, 8) + now, now, {}, 2 * kBlock, true},
      {"DeletedInTheMiddle", deleted, now, {}, 2 * kBlock, true},
      {"HalvesSwapped", now.substr(kSize / 2) + half, now, {}, kBlock, true},
      {"CopyShorter", now, half, {}, kSize / 2 + kBlock, true},
      {"CopyLonger", now, now + Noise(50000, 9), {}, 0, true},
      {"EmptyCopy", now, std::string(), {}, kSize, false},
      {"NoCopyAtAll", now, {}, {}, kSize, false},
      {"PartAsTheSource", now, {}, now.substr(0, 100000), kSize - 100000 + kBlock, true},
      {"PartAndOldCopy", now, Flipped(now, 200000, 10), Flipped(now, 0, 100000).substr(0, 150000),
       kBlock, true},
  };
}

class DeltaEndToEndTest : public ::testing::TestWithParam<DeltaCase> {
 protected:
  void Write(const TempDir& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir.Path() + name, std::ios::binary) << bytes;
  }

  TempDir release;
  TempDir host;
};

TEST_P(DeltaEndToEndTest, OnlyWhatTheCopyLacksCrossesTheWire) {
  const DeltaCase& c = GetParam();
  Write(release, "big.bin", c.newFile);
  if (c.oldCopy) Write(host, "big.bin", *c.oldCopy);
  if (c.part) Write(host, std::string("big.bin") + kPartSuffix, *c.part);
  server::UpdateServer server(test::TestOptions(release.Path()));
  TQuorvaneUpgrade u("127.0.0.1", server.Port(), host.Path());
  auto counting = std::make_unique<CountingClient>();
  CountingClient& client = *counting;
  u.Client = std::move(counting);
  u.ReadTimeout = 20;
  u.DeltaUpdates = true;
  ASSERT_TRUE(u.CheckForUpdates()) << u.ErrorText;
  ASSERT_TRUE(u.ServerSpeaksBlocks());
  const uint64_t afterCheck = client.received;
  ASSERT_TRUE(test::RunFromOtherThread(u)) << u.ErrorText;

  EXPECT_TRUE(ReadAll(host.Path() + "big.bin") == c.newFile);
  EXPECT_FALSE(std::filesystem::exists(host.Path() + "big.bin" + kTempSuffix));
  EXPECT_FALSE(std::filesystem::exists(host.Path() + "big.bin" + kPartSuffix));
  const size_t index = c.asksForIndex ? kBlockIndexHeaderSize + (c.newFile.size() + kBlock - 1) /
                                                                    kBlock * kBlockEntrySize
                                      : 0;
  EXPECT_LE(u.BytesReceived, index + c.maxBody);
  // Received and reused make up the file whenever it was built from a copy.
  if (u.BytesReused > 0) {
    EXPECT_EQ(u.BytesReceived - index + u.BytesReused, c.newFile.size());
  }
  // On the wire: that, and a few heads of replies.
  const uint64_t wire = client.received - afterCheck;
  EXPECT_GE(wire, u.BytesReceived);
  EXPECT_LE(wire, u.BytesReceived + 64);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeltaEndToEndTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qv
