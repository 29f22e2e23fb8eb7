// Block deltas from bytes that come from outside. An even first byte: the
// rest is an index from the network, plain or hashed, matched against a
// small copy and assembled; nothing may crash, and the plan stays inside the
// file and the copy. An odd one: the rest is a new file and an old copy
// (split where the next two bytes say), indexed in 1 KiB blocks, hashed when
// the first byte's second bit is set; the index must survive its round trip,
// a hashed one must hold every block's SHA-256 and give the file's block
// root, and the assembly must give back the new file exactly.
#include <cstring>
#include <string>

#include "common/md5.h"
#include "fuzz_support.h"
#include "tests/support/memory_output_file.h"
#include "upgrade/delta/block_assembly.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/delta/block_matcher.h"
#include "upgrade/digest/block_root.h"

namespace {

void CheckPlan(const qv::DeltaPlan& plan, const qv::BlockIndex& index, uint64_t copySize) {
  uint64_t missing = 0;
  uint64_t end = 0;
  for (const qv::wire::ByteRange& r : plan.missing) {
    QV_FUZZ_ASSERT(r.length > 0 && (missing == 0 || r.offset > end));
    QV_FUZZ_ASSERT(r.offset + r.length <= index.fileSize);
    end = r.offset + r.length;
    missing += r.length;
  }
  QV_FUZZ_ASSERT(missing == plan.missingBytes);
  QV_FUZZ_ASSERT(plan.missingBytes + plan.reusedBytes == index.fileSize);
  for (size_t i = 0; i < plan.sourceOffsets.size(); ++i)
    if (plan.sourceOffsets[i] != qv::DeltaPlan::kMissing)
      QV_FUZZ_ASSERT(static_cast<uint64_t>(plan.sourceOffsets[i]) + index.BlockLength(i) <=
                     copySize);
}

// A hashed index holds each block's whole SHA-256, its strong the first 8 bytes.
void CheckHashes(const qv::BlockIndex& index) {
  if (!index.hashed) {
    QV_FUZZ_ASSERT(index.hashes.empty());
    return;
  }
  QV_FUZZ_ASSERT(index.hashes.size() == index.blocks.size());
  for (size_t i = 0; i < index.blocks.size(); ++i)
    QV_FUZZ_ASSERT(qv::wire::ReadBE64(reinterpret_cast<const char*>(index.hashes[i].data())) ==
                   index.blocks[i].strong);
}

std::string Served(const std::string& file, const qv::DeltaPlan& plan) {
  std::string out;
  for (const qv::wire::ByteRange& r : plan.missing) out += file.substr(r.offset, r.length);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    static const std::string copyBytes = [] {
      std::string s(6000, '\0');
      unsigned x = 1;
      for (size_t i = 0; i < s.size(); ++i)
        s[i] = i < 2048 ? '\0' : static_cast<char>((x = x * 1103515245 + 12345) >> 16);
      return s;
    }();
    const std::optional<qv::BlockIndexHeader> header = qv::ParseBlockIndexHeader(rest);
    const std::optional<qv::BlockIndex> index = qv::ParseBlockIndex(rest);
    if (!index) return 0;
    // What the header promised is what was taken, and no more than the file justifies.
    QV_FUZZ_ASSERT(header && header->serializedSize == rest.size());
    QV_FUZZ_ASSERT(header->hashed == index->hashed);
    QV_FUZZ_ASSERT(rest.size() <= qv::MaxSerializedIndexSize(index->fileSize, index->hashed));
    CheckHashes(*index);
    QV_FUZZ_ASSERT(index->blockSize >= qv::wire::MinAcceptedBlockSize(index->fileSize));
    QV_FUZZ_ASSERT(qv::SerializeBlockIndex(*index) == rest);
    qv::MemoryByteSource copy(copyBytes);
    const std::optional<qv::DeltaPlan> plan = qv::MatchBlocks(*index, copy);
    QV_FUZZ_ASSERT(plan);
    CheckPlan(*plan, *index, copyBytes.size());
    if (index->fileSize <= (1u << 20)) {
      const std::string served(plan->missingBytes, 'x');
      qv::MemoryByteSource stream(served);
      qv::test::MemoryOutputFile out;
      const qv::AssemblyResult r = qv::AssembleFile(*plan, copy, stream, out, qv::DigestKind::Md5);
      QV_FUZZ_ASSERT(r.status == qv::AssemblyResult::kOk);
      QV_FUZZ_ASSERT(out.bytes.size() == index->fileSize);
    }
    return 0;
  }
  if (rest.size() < 2) return 0;
  const size_t split = std::min<size_t>(
      (static_cast<uint8_t>(rest[0]) << 8) | static_cast<uint8_t>(rest[1]), rest.size() - 2);
  const std::string file(rest.substr(2, split));
  const std::string copyBytes(rest.substr(2 + split));
  const bool hashed = (data[0] & 2) != 0;
  qv::MemoryByteSource in(file);
  qv::BlockIndex index;
  QV_FUZZ_ASSERT(qv::BuildBlockIndex(in, qv::kMinBlockSize, index, hashed));
  QV_FUZZ_ASSERT(qv::ParseBlockIndex(qv::SerializeBlockIndex(index)) == index);
  CheckHashes(index);
  if (hashed && !file.empty()) {
    for (size_t i = 0; i < index.blocks.size(); ++i)
      QV_FUZZ_ASSERT(index.hashes[i] ==
                     qv::Sha256Of(file.data() + index.BlockOffset(i), index.BlockLength(i)));
    qv::BlockRootHasher root(index.blockSize);
    root.Update(file.data(), file.size());
    QV_FUZZ_ASSERT(qv::RootOfBlockHashes(index.blockSize, index.fileSize, index.hashes) ==
                   root.Final());
  }
  qv::MemoryByteSource copy(copyBytes);
  const std::optional<qv::DeltaPlan> plan = qv::MatchBlocks(index, copy);
  QV_FUZZ_ASSERT(plan);
  CheckPlan(*plan, index, copyBytes.size());
  const std::string served = Served(file, *plan);
  qv::MemoryByteSource stream(served);
  qv::test::MemoryOutputFile out;
  const qv::AssemblyResult r = qv::AssembleFile(*plan, copy, stream, out, qv::DigestKind::Md5);
  QV_FUZZ_ASSERT(r.status == qv::AssemblyResult::kOk);
  QV_FUZZ_ASSERT(out.bytes == file);
  qv::TMD5Context c;
  qv::MD5Init(c);
  qv::MD5Update(c, file.data(), static_cast<uint32_t>(file.size()));
  QV_FUZZ_ASSERT(r.digest == qv::MD5Final(c));
  return 0;
}
