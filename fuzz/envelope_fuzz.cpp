// The signature envelope of either format: what parses is exactly what
// serialises back, a format-2 envelope made of any bytes parses back to
// itself, and nothing that a fuzzer makes up passes for signed.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "upgrade/signed/signature.h"

namespace {

// Format-2 entries cut from the input, 44 bytes each.
qv::SignatureEnvelope BlockEnvelopeOf(const uint8_t* data, size_t size) {
  qv::SignatureEnvelope e;
  e.Format = 2;
  e.Sequence = size;
  e.Product = "Demo";
  for (size_t at = 0; at + 44 <= size; at += 44) {
    qv::SignedBlocks entry;
    std::memcpy(&entry.Size, data + at, 8);
    std::memcpy(&entry.BlockSize, data + at + 8, 4);
    std::memcpy(entry.Root.data(), data + at + 12, 32);
    e.Blocks.push_back(entry);
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qv::TrustAnchor anchor = [] {
    qv::TrustAnchor a;
    a.Product = "Demo";
    a.Keys.push_back(qv::HashBytes("a key that signs nothing"));
    return a;
  }();
  const qv::SignatureEnvelope made = BlockEnvelopeOf(data, size);
  qv::SignatureEnvelope back;
  QV_FUZZ_ASSERT(qv::ParseEnvelope(qv::SerializeEnvelope(made), back));
  QV_FUZZ_ASSERT(back.Blocks == made.Blocks && back.Hashes.empty());

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  qv::SignatureEnvelope envelope;
  if (!qv::ParseEnvelope(bytes, envelope)) return 0;
  QV_FUZZ_ASSERT(qv::SerializeEnvelope(envelope) == bytes);
  QV_FUZZ_ASSERT(envelope.Hashes.size() * 32 + envelope.Blocks.size() * 44 < size);
  QV_FUZZ_ASSERT(envelope.Format == 1 ? envelope.Blocks.empty() : envelope.Hashes.empty());
  QV_FUZZ_ASSERT(!qv::VerifyRelease(envelope, "0|1", anchor, 0, {}, envelope.EntryCount()).empty());
  return 0;
}
