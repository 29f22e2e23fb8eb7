// The static release tree's pointer and release object, as an updater fetches
// them from any web server: what parses is exactly what serialises back,
// every name is non-empty, the table never claims more than the bytes hold,
// a release object made from any bytes parses back to itself, and a pointer
// that parses names an object id.
#include <string>

#include "common/wire.h"
#include "fuzz_support.h"

namespace {

// A release object cut from the input: a manifest, an envelope and a name
// per 8 bytes of what is left, each with an id taken from the input.
qv::wire::StaticRelease MadeOf(std::string_view in) {
  qv::wire::StaticRelease made;
  const size_t third = in.size() / 3;
  made.manifest = in.substr(0, third);
  made.envelope = in.substr(third, third);
  for (size_t at = 2 * third; at + 8 <= in.size(); at += 8) {
    qv::wire::StaticObject object;
    object.name = in.substr(at, 8);
    for (size_t i = 0; i < object.id.size(); ++i)
      object.id[i] = static_cast<uint8_t>(in[(at + i) % in.size()]);
    made.objects.push_back(object);
  }
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const qv::wire::StaticRelease made = MadeOf(bytes);
  QV_FUZZ_ASSERT(qv::wire::ParseStaticRelease(qv::wire::StaticReleaseBytes(made)) == made);

  if (const auto pointer = qv::wire::ParseStaticPointer(bytes)) {
    const auto id = qv::wire::ObjectIdOfHex(*pointer);
    QV_FUZZ_ASSERT(id && qv::wire::HexOf(*id) == *pointer);
    QV_FUZZ_ASSERT(size <= qv::wire::kStaticPointerMaxSize);
  }

  const auto release = qv::wire::ParseStaticRelease(bytes);
  if (!release) return 0;
  QV_FUZZ_ASSERT(qv::wire::StaticReleaseBytes(*release) == bytes);
  size_t held = qv::wire::kStaticReleaseMagic.size() + 12 + release->manifest.size() +
                release->envelope.size();
  for (const qv::wire::StaticObject& object : release->objects) {
    QV_FUZZ_ASSERT(!object.name.empty());
    held += 2 + object.name.size() + object.id.size();
  }
  QV_FUZZ_ASSERT(held == size);
  return 0;
}
