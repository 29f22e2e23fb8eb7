/*
 * Checks MD5 in memory and over files. Digest runs MD5Init, one MD5Update and MD5Final over a
 * whole text; it is held against known digests and also serves as the yardstick for the same bytes
 * fed in uneven pieces and for MD5File. MD5Final wipes the context, so each digest starts from a
 * new one.
 */
#include "common/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/temp_dir.h"

namespace qv {
namespace {

std::string Digest(const std::string& text) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, text.data(), static_cast<uint32_t>(text.size()));
  return MD5Final(ctx);
}

TEST(MD5, Rfc1321TestSuite) {
  EXPECT_EQ(Digest(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Digest("a"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(Digest("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Digest("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(Digest("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
  EXPECT_EQ(Digest("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            "d174ab98d277d9f5a5611c2c9f419d9f");
  EXPECT_EQ(Digest("1234567890123456789012345678901234567890123456789012345678901234567890123456"
                   "7890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

// Lengths around the padding boundaries (55, 56, 63, 64 bytes take 1, 64,
// 57 and 56 fill bytes), known from a reference implementation.
TEST(MD5, PaddingBoundaries) {
  EXPECT_EQ(Digest(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(Digest(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(Digest(std::string(63, 'a')), "b06521f39153d618550606be297466d5");
  EXPECT_EQ(Digest(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
  EXPECT_EQ(Digest(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5, UnevenPiecesGiveTheSameDigest) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  std::string msg(1000, '\0');
  for (char& ch : msg) ch = static_cast<char>(rng());
  const std::string whole = Digest(msg);
  // The cuts fall on and around the 64-byte block: 1 + 63 fills one block exactly, and 65 more is
  // a block with one byte left over. Pieces of 0 bytes must change nothing.
  for (const std::vector<size_t>& cuts :
       {std::vector<size_t>{1, 63, 65}, {0, 64, 0, 1}, {13, 13, 13, 200}, {999}}) {
    TMD5Context ctx;
    MD5Init(ctx);
    size_t at = 0;
    for (size_t n : cuts) {
      MD5Update(ctx, msg.data() + at, static_cast<uint32_t>(n));
      at += n;
    }
    // No list of cuts covers all 1000 bytes; {999} leaves a single one for this update.
    MD5Update(ctx, msg.data() + at, static_cast<uint32_t>(msg.size() - at));
    EXPECT_EQ(MD5Final(ctx), whole);
  }
}

TEST(MD5, FinalZeroesTheContext) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, "abc", 3);
  MD5Final(ctx);
  const TMD5Context zero{};
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(MD5File, DigestsWholeFilesAroundTheReadSize) {
  test::TempDir dir;
  // An empty file, one byte less than a full read, exactly one read, one byte more, and three
  // reads with 17 bytes left.
  for (size_t size :
       {size_t{0}, kMD5ReadSize - 1, kMD5ReadSize, kMD5ReadSize + 1, 3 * kMD5ReadSize + 17}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + 5);
    const std::string path = dir.Write(std::to_string(size) + ".bin", content);
    EXPECT_EQ(MD5File(path), Digest(content)) << size;
  }
}

TEST(MD5File, WhatCannotBeReadGivesEmptyText) {
  test::TempDir dir;
  // Neither a missing file nor a folder raises; the empty text they give equals no 32-character
  // digest.
  EXPECT_EQ(MD5File(dir.Path() + "missing"), "");
  EXPECT_EQ(MD5File(dir.Path()), "");
}

}  // namespace
}  // namespace qv
