// Known answers for the crypto door: whichever library the build puts behind
// upgrade/crypto/ must give exactly these hashes and signatures, and accept
// and refuse exactly these signatures.
#include "upgrade/crypto/crypto.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace {

std::vector<uint8_t> Bytes(std::string_view hex) {
  std::vector<uint8_t> out(hex.size() / 2);
  EXPECT_TRUE(FromHex(hex, out.data(), out.size())) << hex;
  return out;
}

template <typename Array>
Array Fixed(std::string_view hex) {
  Array out{};
  EXPECT_TRUE(FromHex(hex, out.data(), out.size())) << hex;
  return out;
}

std::string Hex(const Hash256& hash) { return ToHex(hash.data(), hash.size()); }

// 1 MiB that no period of a few bytes describes, so a piece fed at the wrong
// offset changes the digest.
std::vector<uint8_t> Patterned() {
  std::vector<uint8_t> bytes(size_t{1} << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 11));
  return bytes;
}

// Pieces of uneven sizes around the block sizes of both hashes (64 and 128
// bytes), then large ones.
template <typename State>
Hash256 InPieces(const std::vector<uint8_t>& bytes) {
  static constexpr size_t kPieces[] = {1, 0, 7, 63, 64, 65, 127, 128, 129, 1000, 4096, 65537};
  State state;
  size_t at = 0;
  for (size_t i = 0; at < bytes.size(); ++i) {
    const size_t n = std::min(kPieces[i % std::size(kPieces)], bytes.size() - at);
    state.Update(bytes.data() + at, n);
    at += n;
  }
  return state.Final();
}

struct HashCase {
  const char* name;
  std::function<Hash256(const void*, size_t)> oneShot;
  std::function<Hash256(const std::vector<uint8_t>&)> streamed;
  const char* empty;
  const char* abc;
  const char* patterned;  // by another implementation (Python's hashlib)
};

const HashCase kHashCases[] = {
    {"BLAKE2b-256", Blake2b256Of, InPieces<Blake2b256>,
     "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8",
     "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319",
     "84e71ee6fa575218169e8fe6983c198062c4ed7223fdb5ce732dfb13c58fb2fd"},
    {"SHA-256", Sha256Of, InPieces<Sha256>,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "7d9857f7a9439d94d27baf1d26dbb863f5503cf0965402e177c87e6191522c0f"},
};

TEST(CryptoHashes, KnownAnswersOneShotAndStreamed) {
  const std::vector<uint8_t> patterned = Patterned();
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  for (const HashCase& c : kHashCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.oneShot("", 0)), c.empty);
    EXPECT_EQ(Hex(c.streamed({})), c.empty);
    EXPECT_EQ(Hex(c.oneShot(abc.data(), abc.size())), c.abc);
    EXPECT_EQ(Hex(c.streamed(abc)), c.abc);
    EXPECT_EQ(Hex(c.oneShot(patterned.data(), patterned.size())), c.patterned);
    EXPECT_EQ(Hex(c.streamed(patterned)), c.patterned);
  }
}

// Final and Reset leave a state as new, so one state serves body after body
// (the chunk hasher keeps one for its whole life).
template <typename State>
void ExpectStartsAnew(const HashCase& c) {
  SCOPED_TRACE(c.name);
  State state;
  state.Update("abc", 3);
  EXPECT_EQ(Hex(state.Final()), c.abc);
  EXPECT_EQ(Hex(state.Final()), c.empty);
  state.Update("xyz", 3);
  state.Reset();
  state.Update("abc", 3);
  EXPECT_EQ(Hex(state.Final()), c.abc);
  State moved = std::move(state);
  moved.Update("abc", 3);
  EXPECT_EQ(Hex(moved.Final()), c.abc);
}

TEST(CryptoHashes, FinalAndResetStartAnew) {
  ExpectStartsAnew<Blake2b256>(kHashCases[0]);
  ExpectStartsAnew<Sha256>(kHashCases[1]);
}

TEST(CryptoCompare, EqualOnlyWhenEveryByteIs) {
  const std::string a(32, 'q');
  EXPECT_TRUE(ConstantTimeEqual(a.data(), a.data(), 0));
  EXPECT_TRUE(ConstantTimeEqual(a.data(), std::string(a).data(), a.size()));
  for (const size_t at : {size_t{0}, size_t{17}, size_t{31}}) {
    std::string b = a;
    b[at] ^= 0x01;
    EXPECT_FALSE(ConstantTimeEqual(a.data(), b.data(), a.size())) << at;
  }
}

// RFC 8032, section 7.1, TEST 1: the empty message.
constexpr std::string_view kRfcSeed =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kRfcPublic =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kRfcSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
    "b46bd25bf5f0595bbe24655141438e7a100b";

SecretKey RfcSecret() { return Fixed<SecretKey>(std::string(kRfcSeed) + std::string(kRfcPublic)); }

TEST(CryptoEd25519, Rfc8032Test1) {
  ASSERT_TRUE(CryptoReady());
  const SecretKey secret = RfcSecret();
  const PublicKey pub = Fixed<PublicKey>(kRfcPublic);
  const Signature expected = Fixed<Signature>(kRfcSignature);
  EXPECT_EQ(Ed25519Sign("", 0, secret), expected);
  EXPECT_TRUE(Ed25519Verify(expected, "", 0, pub));
  EXPECT_EQ(Ed25519PublicOf(secret), pub);
}

TEST(CryptoEd25519, NewKeyPairsSignAndDiffer) {
  const Ed25519KeyPair a = Ed25519NewKeyPair();
  const Ed25519KeyPair b = Ed25519NewKeyPair();
  EXPECT_NE(a.Secret, b.Secret);
  EXPECT_EQ(Ed25519PublicOf(a.Secret), a.Public);
  const Signature signature = Ed25519Sign("release", 7, a.Secret);
  EXPECT_TRUE(Ed25519Verify(signature, "release", 7, a.Public));
  EXPECT_FALSE(Ed25519Verify(signature, "release", 7, b.Public));
}

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::string_view kOrder =
    "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
// Encodings of points of small order: the identity (order 1), (0, -1)
// (order 2), and (sqrt(-1), 0) (order 4), which is all zeros.
constexpr std::string_view kIdentity =
    "0100000000000000000000000000000000000000000000000000000000000000";
constexpr std::string_view kOrderTwo =
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
constexpr std::string_view kAllZero =
    "0000000000000000000000000000000000000000000000000000000000000000";
// The base point B.
constexpr std::string_view kBase =
    "5866666666666666666666666666666666666666666666666666666666666666";

// S + L: the same point when multiplied by B, so the equation still holds.
void AddOrderToS(Signature& signature) {
  const std::vector<uint8_t> order = Bytes(kOrder);
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    carry += signature[32 + i] + order[i];
    signature[32 + i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
}

void SetR(Signature& signature, std::string_view hex) {
  const std::vector<uint8_t> r = Bytes(hex);
  std::copy(r.begin(), r.end(), signature.begin());
}

struct Forgery {
  const char* name;
  std::function<void(std::string& message, Signature& signature, PublicKey& key)> change;
  bool accepted;
};

// Our rule, held by libsodium's verifier today: any other back end must hold
// it too (docs/signed_releases.md, "Which signatures are accepted").
const Forgery kForgeries[] = {
    {"untouched", [](std::string&, Signature&, PublicKey&) {}, true},
    {"a bit of the message", [](std::string& m, Signature&, PublicKey&) { m[3] ^= 0x10; }, false},
    {"a bit of R", [](std::string&, Signature& s, PublicKey&) { s[5] ^= 0x01; }, false},
    {"a bit of S", [](std::string&, Signature& s, PublicKey&) { s[40] ^= 0x01; }, false},
    {"S + L (non-canonical S)", [](std::string&, Signature& s, PublicKey&) { AddOrderToS(s); },
     false},
    {"R of order 1", [](std::string&, Signature& s, PublicKey&) { SetR(s, kIdentity); }, false},
    {"R of order 4", [](std::string&, Signature& s, PublicKey&) { SetR(s, kAllZero); }, false},
    {"an all-zero key (order 4)",
     [](std::string&, Signature&, PublicKey& k) { k = Fixed<PublicKey>(kAllZero); }, false},
    {"a key of order 2",
     [](std::string&, Signature&, PublicKey& k) { k = Fixed<PublicKey>(kOrderTwo); }, false},
    // [S]B - [h]A = B = R for any message when A is the identity: the
    // equation holds, only the rule on small-order keys refuses it.
    {"the identity as key, R = B and S = 1",
     [](std::string&, Signature& s, PublicKey& k) {
       k = Fixed<PublicKey>(kIdentity);
       s.fill(0);
       SetR(s, kBase);
       s[32] = 1;
     },
     false},
    // The same with the sign bit of x set, though x is 0: a check of small
    // order must look past it.
    {"the identity with the sign bit as key, R = B and S = 1",
     [](std::string&, Signature& s, PublicKey& k) {
       k = Fixed<PublicKey>(kIdentity);
       k[31] |= 0x80;
       s.fill(0);
       SetR(s, kBase);
       s[32] = 1;
     },
     false},
};

// With A of small order, [h]A is the identity whenever h is a multiple of
// A's order, and then R = B, S = 1 verifies: one message in 2, 4 or 8 does.
// So each key below signs something among 64 messages unless it is refused
// as a key.
TEST(CryptoEd25519, NoMessageVerifiesUnderAKeyOfSmallOrder) {
  constexpr std::string_view kOrderEight =
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05";
  Signature signature{};
  SetR(signature, kBase);
  signature[32] = 1;
  for (const std::string_view hex : {kOrderTwo, kAllZero, kOrderEight}) {
    for (const uint8_t sign : {0x00, 0x80}) {
      PublicKey key = Fixed<PublicKey>(hex);
      key[31] |= sign;
      for (int i = 0; i < 64; ++i) {
        const std::string message = "release " + std::to_string(i);
        EXPECT_FALSE(Ed25519Verify(signature, message.data(), message.size(), key))
            << hex << " sign " << int{sign} << " message " << i;
      }
    }
  }
}

TEST(CryptoEd25519, AcceptsOnlyWhatOurRuleAllows) {
  const SecretKey secret = RfcSecret();
  for (const Forgery& f : kForgeries) {
    std::string message = "QuorvaneUpgrade release 7";
    Signature signature = Ed25519Sign(message.data(), message.size(), secret);
    PublicKey key = Ed25519PublicOf(secret);
    f.change(message, signature, key);
    EXPECT_EQ(Ed25519Verify(signature, message.data(), message.size(), key), f.accepted) << f.name;
  }
}

}  // namespace
}  // namespace qv
