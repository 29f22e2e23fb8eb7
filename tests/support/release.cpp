/*
 * Builds the parts of a fake release (noise content, manifest lines, block indexes) and a handler
 * that serves them. Serve answers command 0 with the manifest and other commands by looking up the
 * request text among the prepared replies.
 */
#include "support/release.h"

#include <gtest/gtest.h>

#include "common/md5.h"
#include "common/wire.h"
#include "platform/main_thread.h"
#include "upgrade/delta/byte_source.h"

namespace qv::test {

std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  // A linear congruential step that wraps at 32 bits. The top byte is taken because the low bits
  // of such a generator repeat after short periods.
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return s;
}

std::string Md5Of(const std::string& text) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, text.data(), static_cast<uint32_t>(text.size()));
  return MD5Final(ctx);
}

std::string EntryLine(const std::string& name, const std::string& content, int attributes) {
  return name + "|" + std::to_string(content.size()) + "|" + Md5Of(content) + "|" +
         std::to_string(attributes);
}

BlockIndex IndexOf(const std::string& content, uint32_t blockSize, bool hashed) {
  MemoryByteSource in(content);
  BlockIndex index;
  EXPECT_TRUE(BuildBlockIndex(in, blockSize, index, hashed));
  return index;
}

std::string IndexReply(const std::string& content, uint32_t blockSize) {
  return wire::BlockIndexReplyBytes(SerializeBlockIndex(IndexOf(content, blockSize)));
}

ScriptServer::Handler Serve(FakeRelease release) {
  // The handler holds its own copy of release, so it may outlive the caller's object.
  return [release](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    while (conn.ReadRequest(cmd, text)) {
      if (cmd == 0) {
        conn.Send(CheckReply(0, release.manifest));
        continue;
      }
      const auto it = release.replies.find(text);
      conn.Send(it != release.replies.end() ? it->second : FailureReply(2, "no such file"));
    }
  };
}

bool RunFromOtherThread(TQuorvaneUpgrade& upgrader) {
  bool result = false;
  // The lambda writes to a local by reference, so RunAside has to finish it before result is read.
  MainThread::RunAside([&] { result = upgrader.RunAndWait(); });
  return result;
}

}  // namespace qv::test
