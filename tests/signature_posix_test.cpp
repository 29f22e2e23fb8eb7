// A signed folder whose key file or record is something only POSIX systems
// make: a dangling symbolic link or a named pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <tuple>

#include "support/signature_fixture.h"

namespace qv {
namespace {

using namespace signature_fixture;

// A folder that has accepted a signed release never runs unsigned again.
TEST_F(SignatureTest, ARecordWithoutAUsableKeyFileStopsBeforeConnecting) {
  // Release 8 is newer than the recorded 7, so its sequence gives no ground for refusal and the
  // unusable key file must be the cause.
  const SignedRelease release(vendor, 8);
  ScriptServer server(Serve(release));
  dir.Write(kSequenceFileName, "7\r\n");
  const std::string key = dir.Path() + kKeyFileName;
  // Each function creates one obstacle at the key's path when the loop calls it. The pipe has no
  // writer, so a plain blocking open for reading would hang the test.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"missing", [] {}},
      {"a folder", [&] { std::filesystem::create_directory(key); }},
      {"a dangling link", [&] { std::filesystem::create_symlink("gone", key); }},
      {"a pipe", [&] { ::mkfifo(key.c_str(), 0644); }},
  };
  for (const auto& [label, make] : cases) {
    // Removes a link itself, not its target, and also the empty folder, so each case starts with
    // no key.
    std::filesystem::remove(key);
    make();
    // Only the start of the message is compared, leaving the reason open.
    EXPECT_EQ(Check(server).rfind("升级密钥文件无效!(", 0), 0u) << label;
  }
  // One server is offered to all cases, so a single request from any of them would show here.
  EXPECT_EQ(server.Received(), "");
  EXPECT_EQ(SequenceFile(), "7\r\n");
}

TEST_F(SignatureTest, ARecordThatCannotBeReadStopsBeforeConnecting) {
  // The key file is usable this time, which leaves the record as the only obstacle.
  Trust({vendor.pub});
  const SignedRelease release(vendor, 8);
  ScriptServer server(Serve(release));
  const std::string seq = dir.Path() + kSequenceFileName;
  const std::string damaged = "升级密钥文件无效!(UpgradeKey.seq is damaged)";
  const std::string unreadable = "升级密钥文件无效!(cannot read UpgradeKey.seq)";
  const std::string hash(64, 'a');
  // Returns a writer for later use. It copies t, because the parameter is gone once text returns,
  // while dir outlives the calls.
  auto text = [&](std::string t) { return [&, t] { dir.Write(kSequenceFileName, t); }; };
  // Readable but malformed content is "damaged", and a path that is no regular file is "cannot
  // read". The number past 64 bits is 2^64, one above the largest allowed. The NUL case passes its
  // length, since the string would otherwise end at the NUL.
  const std::vector<std::tuple<std::string, std::function<void()>, std::string>> cases = {
      {"empty", text(""), damaged},
      {"no number", text("seven\r\n"), damaged},
      {"negative", text("-1\r\n"), damaged},
      {"blank after the number", text("7 \r\n"), damaged},
      {"past 64 bits", text("18446744073709551616\r\n"), damaged},
      {"empty second line", text("7\r\n\r\n"), damaged},
      {"short hash", text("7\r\n" + hash.substr(1) + "\r\n"), damaged},
      {"no hex", text("7\r\n" + std::string(64, 'g') + "\r\n"), damaged},
      {"a third line", text("7\r\n" + hash + "\r\nmore\r\n"), damaged},
      {"a NUL", text(std::string("7\0", 2)), damaged},
      {"too long", text("7\r\n" + hash + std::string(5000, ' ')), damaged},
      {"a folder", [&] { std::filesystem::create_directory(seq); }, unreadable},
      {"a dangling link", [&] { std::filesystem::create_symlink("gone", seq); }, unreadable},
      {"a pipe", [&] { ::mkfifo(seq.c_str(), 0644); }, unreadable},
  };
  for (const auto& [label, make, error] : cases) {
    std::filesystem::remove_all(seq);
    make();
    EXPECT_EQ(Check(server), error) << label;
  }
  EXPECT_EQ(server.Received(), "");
  // The largest number and a hash in either case are a sound record.
  for (const std::string& sound :
       {std::string("18446744073709551615\r\n"), "7\r\n" + std::string(64, 'A'),
        std::string("0\n") + hash + "\n"}) {
    std::filesystem::remove_all(seq);
    dir.Write(kSequenceFileName, sound);
    // Read directly instead of through Check, where release 8 would count as rolled back under the
    // largest number. The samples also show that a final line end is optional and a bare LF is
    // accepted.
    AcceptedRelease accepted;
    std::string reason;
    EXPECT_TRUE(ReadSequenceFile(seq, accepted, reason)) << sound << reason;
  }
}

}  // namespace
}  // namespace qv
