#include "server/file_index.h"

#include "common/wire.h"
#include "platform/input_file.h"
#include "upgrade/delta/block_index.h"
#include "upgrade/delta/byte_source.h"

namespace qv::server {

bool IsIndexed(int64_t size) { return size >= wire::kMinIndexedSize; }

std::string IndexFile(const FoundFile& file, IndexReply& out) {
  InputFile input;
  if (!input.Open(file.path)) return "cannot be read";
  FileByteSource source(input);
  BlockIndex index;
  if (!BuildBlockIndex(source, wire::IndexBlockSize(static_cast<uint64_t>(file.stamp.size)), index))
    return "cannot be read";
  if (!StillStamped(file.path, file.stamp) ||
      index.fileSize != static_cast<uint64_t>(file.stamp.size))
    return kChangedWhileRead;
  out = std::make_shared<const std::string>(wire::BlockIndexReplyBytes(SerializeBlockIndex(index)));
  return {};
}

}  // namespace qv::server
