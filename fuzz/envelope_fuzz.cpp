// The signature envelope: what parses is exactly what serialises back, and
// nothing that a fuzzer makes up passes for signed.
#include <string>

#include "fuzz_support.h"
#include "upgrade/signed/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qv::TrustAnchor anchor = [] {
    qv::TrustAnchor a;
    a.Product = "Demo";
    a.Keys.push_back(qv::HashBytes("a key that signs nothing"));
    return a;
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  qv::SignatureEnvelope envelope;
  if (!qv::ParseEnvelope(bytes, envelope)) return 0;
  QV_FUZZ_ASSERT(qv::SerializeEnvelope(envelope) == bytes);
  QV_FUZZ_ASSERT(envelope.Hashes.size() * 32 < size);
  QV_FUZZ_ASSERT(
      !qv::VerifyRelease(envelope, "0|1", anchor, 0, {}, envelope.Hashes.size()).empty());
  return 0;
}
