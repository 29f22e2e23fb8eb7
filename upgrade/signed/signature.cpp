/*
 * Turns signed release envelopes into bytes and back, and judges whether a release may be used.
 * EnvelopeBody fixes the layout for both sending and signing, so ParseEnvelope must read the
 * fields in the same order. SignEnvelope and VerifyRelease both build their message with
 * SignedMessage, which joins that body to the exact manifest bytes. VerifyRelease then weighs the
 * envelope against the key file's anchor, the time and the folder's accepted release, using
 * ReleaseHash to tell a repeat from a different release.
 */
#include "upgrade/signed/signature.h"

#include <cstring>

#include "platform/errors.h"
#include "platform/input_file.h"
#include "platform/text_lines.h"
#include "upgrade/crypto/crypto.h"
#include "upgrade/digest/block_root.h"

namespace qv {
namespace {

constexpr uint8_t kHashFormat = 1;
constexpr uint8_t kBlockFormat = 2;
constexpr char kContext[] = "QuorvaneUpgrade signed manifest 1";
constexpr char kReleaseTag2[] = "QuorvaneUpgrade release 2";
constexpr size_t kBlockEntrySize = 8 + 4 + sizeof(Hash256);
constexpr size_t kMaxKeyFile = 4096;

// Appends the low bytes of v, highest first: 258 in 2 bytes gives 0x01 0x02. Bits above that width
// are dropped, so v must fit.
void PutBE(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads big-endian numbers and byte runs, failing (never throwing) at the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool Number(uint64_t& v, int bytes) {
    if (rest_.size() < static_cast<size_t>(bytes)) return false;
    v = 0;
    // The cast to uint8_t matters: a negative char would sign-extend and overwrite the bytes
    // already gathered.
    for (int i = 0; i < bytes; ++i)
      v = (v << 8) | static_cast<uint8_t>(rest_[static_cast<size_t>(i)]);
    rest_.remove_prefix(static_cast<size_t>(bytes));
    return true;
  }
  bool Bytes(void* out, size_t n) {
    if (rest_.size() < n) return false;
    std::memcpy(out, rest_.data(), n);
    rest_.remove_prefix(n);
    return true;
  }
  bool Text(std::string& out, size_t n) {
    if (rest_.size() < n) return false;
    out.assign(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return true;
  }
  size_t Left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

void PutBlocks(std::string& out, const SignedBlocks& entry) {
  PutBE(out, entry.Size, 8);
  PutBE(out, entry.BlockSize, 4);
  out.append(reinterpret_cast<const char*>(entry.Root.data()), entry.Root.size());
}

size_t EntrySize(uint64_t format) {
  return format == kBlockFormat ? kBlockEntrySize : sizeof(FileHash);
}

// Read results are ignored here because ParseEnvelope has already matched count to the bytes left.
// Both lists are cleared so that a reused envelope keeps no entries of the other format.
void ReadEntries(Reader& r, SignatureEnvelope& envelope, size_t count) {
  envelope.Hashes.clear();
  envelope.Blocks.clear();
  if (envelope.Format == kHashFormat) {
    envelope.Hashes.resize(count);
    for (FileHash& h : envelope.Hashes) r.Bytes(h.data(), h.size());
    return;
  }
  envelope.Blocks.resize(count);
  for (SignedBlocks& entry : envelope.Blocks) {
    uint64_t blockSize = 0;
    r.Number(entry.Size, 8);
    r.Number(blockSize, 4);
    entry.BlockSize = static_cast<uint32_t>(blockSize);
    r.Bytes(entry.Root.data(), entry.Root.size());
  }
}

std::string ReadSmallFile(const std::string& path, bool& ok) {
  InputFile file;
  std::string text;
  ok = file.Open(path) && file.ReadRest(text, kMaxKeyFile + 1) && text.size() <= kMaxKeyFile;
  return text;
}

}  // namespace

bool LoadTrustAnchor(const std::string& path, TrustAnchor& anchor, std::string& reason) {
  bool ok = false;
  const std::string text = ReadSmallFile(path, ok);
  if (!ok) {
    reason = "cannot read " + std::string(kKeyFileName);
    return false;
  }
  std::vector<std::string> lines;
  // Blank lines are dropped before counting, so spacing in the key file does not change which line
  // is the product.
  for (const std::string& line : SplitLines(text))
    if (!TrimBlanks(line).empty()) lines.push_back(TrimBlanks(line));
  if (lines.size() < 2 || lines.size() > 3) {
    reason = "key file needs a product line and one or two keys";
    return false;
  }
  // The anchor is overwritten from here on, so after a bad key it is only partly filled and must
  // not be used.
  anchor.Product = lines[0];
  anchor.Keys.clear();
  for (size_t i = 1; i < lines.size(); ++i) {
    PublicKey key{};
    if (!FromBase64(lines[i], key.data(), key.size())) {
      reason = "key " + std::to_string(i) + " is not a base64 Ed25519 public key";
      return false;
    }
    anchor.Keys.push_back(key);
  }
  return true;
}

std::string FormatTrustAnchor(const TrustAnchor& anchor) {
  std::string text = anchor.Product + "\n";
  for (const PublicKey& key : anchor.Keys) text += ToBase64(key.data(), key.size()) + "\n";
  return text;
}

// The signature covers these bytes, so any change to order or width invalidates envelopes already
// signed.
std::string EnvelopeBody(const SignatureEnvelope& envelope) {
  std::string out;
  out += static_cast<char>(envelope.Format);
  PutBE(out, envelope.Sequence, 8);
  PutBE(out, envelope.Expiry, 8);
  PutBE(out, envelope.Product.size(), 2);
  out += envelope.Product;
  PutBE(out, envelope.EntryCount(), 4);
  if (envelope.Format == kBlockFormat) {
    for (const SignedBlocks& entry : envelope.Blocks) PutBlocks(out, entry);
    return out;
  }
  for (const FileHash& h : envelope.Hashes)
    out.append(reinterpret_cast<const char*>(h.data()), h.size());
  return out;
}

std::string SerializeEnvelope(const SignatureEnvelope& envelope) {
  return EnvelopeBody(envelope) +
         std::string(reinterpret_cast<const char*>(envelope.Sig.data()), envelope.Sig.size());
}

bool ParseEnvelope(std::string_view bytes, SignatureEnvelope& envelope) {
  Reader r(bytes);
  uint64_t format = 0, productLen = 0, count = 0;
  if (!r.Number(format, 1) || (format != kHashFormat && format != kBlockFormat) ||
      !r.Number(envelope.Sequence, 8) || !r.Number(envelope.Expiry, 8) ||
      !r.Number(productLen, 2) || !r.Text(envelope.Product, productLen) || !r.Number(count, 4))
    return false;
  envelope.Format = static_cast<uint8_t>(format);
  // The count must fit what is left, entries and signature, before anything grows.
  const size_t entrySize = EntrySize(format);
  // Dividing first bounds count, so the product cannot overflow. Two format 2 entries take 2 * 44
  // bytes, so exactly 88 plus the signature must remain.
  if (count > (r.Left() / entrySize) || r.Left() != count * entrySize + sizeof(Signature))
    return false;
  ReadEntries(r, envelope, count);
  return r.Bytes(envelope.Sig.data(), envelope.Sig.size()) && r.Left() == 0;
}

std::string SignedMessage(const SignatureEnvelope& envelope, std::string_view manifest) {
  std::string message(kContext, sizeof kContext);  // the text and its zero byte
  message += EnvelopeBody(envelope);
  message += manifest;
  return message;
}

// Set every other field first: the message includes them all, but not Sig, so signing again simply
// replaces it.
void SignEnvelope(SignatureEnvelope& envelope, std::string_view manifest, const SecretKey& key) {
  const std::string message = SignedMessage(envelope, manifest);
  envelope.Sig = Ed25519Sign(message.data(), message.size(), key);
}

// Sequence and product are left out along with the expiry; VerifyRelease compares those
// separately.
FileHash ReleaseHash(const SignatureEnvelope& envelope, std::string_view manifest) {
  if (envelope.Format == kBlockFormat) {
    std::string tail;
    for (const SignedBlocks& entry : envelope.Blocks) PutBlocks(tail, entry);
    Blake2b256 state;
    state.Update(kReleaseTag2, sizeof kReleaseTag2);  // the tag and its zero byte
    state.Update(manifest.data(), manifest.size());
    state.Update(tail.data(), tail.size());
    return state.Final();
  }
  Blake2b256 state;
  state.Update(manifest.data(), manifest.size());
  for (const FileHash& file : envelope.Hashes) state.Update(file.data(), file.size());
  return state.Final();
}

std::string VerifyRelease(const SignatureEnvelope& envelope, std::string_view manifest,
                          const TrustAnchor& anchor, uint64_t now, const AcceptedRelease& accepted,
                          size_t entryCount) {
  if (!CryptoReady()) return "bad signature";
  const std::string message = SignedMessage(envelope, manifest);
  bool verified = false;
  // One matching key is enough, and an anchor without keys verifies nothing. The fields below are
  // judged only once the signature has vouched for them.
  for (const PublicKey& key : anchor.Keys)
    verified = verified || Ed25519Verify(envelope.Sig, message.data(), message.size(), key);
  if (!verified) return "bad signature";
  if (envelope.Product != anchor.Product) return "other product";
  // The expiry second itself is already too late: an expiry of 1000 fails when now is 1000.
  if (envelope.Expiry <= now) return "expired";
  if (envelope.EntryCount() != entryCount) return "bad signature";
  for (const SignedBlocks& entry : envelope.Blocks)
    if (envelope.Format == kBlockFormat && !SignableBlockSize(entry.Size, entry.BlockSize))
      return "bad signature";
  // With 7 accepted, 6 is refused and 8 passes; 7 passes only with the same release hash, or when
  // no hash was recorded.
  if (envelope.Sequence < accepted.Sequence) return "rolled back";
  // The same sequence again is only the same release again.
  if (envelope.Sequence == accepted.Sequence && accepted.Release &&
      *accepted.Release != ReleaseHash(envelope, manifest))
    return "rolled back";
  return {};
}

// The 65535 is the longest product a 2-byte length can state. Ten entries give 65558 + 440 bytes
// plus the signature.
size_t MaxEnvelopeSize(size_t entryCount) {
  // Format 2's entries are the larger.
  return 1 + 8 + 8 + 2 + 65535 + 4 + entryCount * kBlockEntrySize + sizeof(Signature);
}

// The first line is the header, so four lines mean three entries. The zero check keeps an empty
// manifest from wrapping round to a huge count.
size_t ManifestEntryCount(std::string_view manifest) {
  LineReader lines(manifest);
  size_t count = 0;
  for (std::string_view line; lines.Next(line);) ++count;
  return count > 0 ? count - 1 : 0;
}

FileHash HashBytes(std::string_view bytes) { return Blake2b256Of(bytes.data(), bytes.size()); }

}  // namespace qv
