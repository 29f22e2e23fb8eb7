#include "upgrade/source/tcp_release_source.h"

#include <algorithm>

#include "common/qv_file_object.h"
#include "platform/errors.h"
#include "platform/format.h"

namespace qv {
namespace {

const char* const kNetworkError = "网络错误!";

SourceAnswer Failed(FailureKind kind, std::string text) { return {kind, std::move(text)}; }

}  // namespace

TcpReleaseSource::TcpReleaseSource(TcpClient& client, std::string& requestBuffer)
    : client_(client), requestBuffer_(requestBuffer) {}

bool TcpReleaseSource::SendRequest(uint8_t command, const std::string& text) {
  try {
    requestBuffer_ = wire::RequestFrame(command, text);
    client_.Send(requestBuffer_);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

SourceAnswer TcpReleaseSource::FetchManifest(std::string& manifest) {
  try {
    if (!client_.Connected()) client_.Connect();
  } catch (const std::exception&) {
    // The text below says it all.
  }
  if (!client_.Connected())
    return Failed(FailureKind::Network,
                  Format("连接到服务器失败 %s:%d.", client_.Host.c_str(), client_.Port));
  if (!SendRequest(cmdCheck, {})) return Failed(FailureKind::Network, kNetworkError);
  const uint8_t status = client_.ReadByte();
  // The limits count the text; the block adds one final byte.
  client_.ReadBlock(manifest, (status == wire::kCheckOk ? kMaxManifestSize : kMaxMessageSize) + 1);
  // The block's last byte is a terminator the server adds; it is no text.
  if (!manifest.empty()) manifest.pop_back();
  if (status != wire::kCheckOk) return Failed(FailureKind::Refused, std::move(manifest));
  return {};
}

bool TcpReleaseSource::FetchEnvelope(size_t maxSize, std::string& envelope) {
  uint8_t status = 0;
  try {
    // The first byte must come within the limit of the request; the rest
    // is read like the manifest was.
    TcpClient::Deadline deadline(client_, kSignatureTimeoutMs);
    if (!SendRequest(cmdSignature, {})) return false;
    status = client_.ReadByte();
    deadline.Lift();
    client_.ReadBlock(envelope, maxSize);
  } catch (const ESocketError&) {
    return false;
  }
  return status == wire::kCheckOk;
}

ExtensionsAnswer TcpReleaseSource::FetchExtensions(std::vector<std::string>& names) {
  uint8_t status = 0;
  std::string block;
  try {
    TcpClient::Deadline deadline(client_, kExtensionsTimeoutMs);
    if (!SendRequest(cmdExtensions, {})) return ExtensionsAnswer::Unusable;
    status = client_.ReadByte();
    deadline.Lift();
    // Status 1 is a server that took the request for a get-file: whatever
    // follows is a file's body, not a block.
    if (status != wire::kCheckOk && status != wire::kRefused) return ExtensionsAnswer::Unusable;
    client_.ReadBlock(block, kMaxMessageSize);
  } catch (const ESocketError&) {
    return ExtensionsAnswer::Unusable;  // a close, silence, or a block longer than any list
  }
  if (status != wire::kCheckOk) return ExtensionsAnswer::None;
  names = wire::ParseExtensionNames(block);
  return ExtensionsAnswer::Listed;
}

SourceAnswer TcpReleaseSource::RequestFile(const std::string& name) {
  if (!SendRequest(cmdGetFile, name)) return Failed(FailureKind::Network, kNetworkError);
  if (client_.ReadByte() != wire::kFileOk) {
    std::string text;
    client_.ReadBlock(text, kMaxMessageSize);
    return Failed(FailureKind::Refused, std::move(text));
  }
  return {};
}

int64_t TcpReleaseSource::ReadAnnouncedSize() { return client_.ReadInteger(); }

SourceAnswer TcpReleaseSource::RequestRanges(const std::vector<wire::ByteRange>& ranges,
                                             const std::string& name, uint64_t fileSize) {
  uint64_t total = 0;
  for (const wire::ByteRange& r : ranges) total += r.length;
  if (!SendRequest(cmdGetRanges, wire::RangesRequestText(ranges, name)))
    return Failed(FailureKind::Network, kNetworkError);
  if (client_.ReadByte() != wire::kFileOk) {
    std::string refusal;
    client_.ReadBlock(refusal, kMaxMessageSize);
    return Failed(FailureKind::Refused, std::move(refusal));
  }
  char head[wire::kRangesReplyHeadSize];
  client_.ReadBuffer(head, sizeof head);
  // A reply for another file, or for other bytes: nothing of it is read.
  if (wire::ReadBE64(head) != fileSize || wire::ReadBE64(head + 8) != total)
    return Failed(FailureKind::Rejected, {});
  return {};
}

void TcpReleaseSource::ReadBody(void* dst, size_t n) { client_.ReadBuffer(dst, n); }

std::optional<BlockIndex> TcpReleaseSource::FetchBlockIndex(const std::string& name, uint64_t size,
                                                            uint64_t& received, bool hashed) {
  if (!SendRequest(hashed ? cmdBlockHashes : cmdBlockIndex, name)) return std::nullopt;
  std::string bytes;
  const uint8_t status = client_.ReadByte();
  // A file the server keeps no index of is fetched as it would be without.
  if (status != wire::kFileOk) {
    client_.ReadBlock(bytes, kMaxMessageSize);
    return std::nullopt;
  }
  const int32_t length = client_.ReadInteger();
  // Longer than any index of this file could be: the stream cannot be followed.
  if (length < 0 || static_cast<size_t>(length) > MaxWellFormedIndexSize(size, hashed)) {
    client_.Disconnect();
    throw ESocketError(Format("Invalid block length %d", length));
  }
  size_t left = static_cast<size_t>(length);
  bytes.resize(std::min(left, kBlockIndexHeaderSize));
  client_.ReadBuffer(bytes.data(), bytes.size());
  left -= bytes.size();
  received += bytes.size();
  // Judged by its header before anything more is held: an index for another
  // size, in blocks far smaller than the file calls for, or of another length
  // is read past, and the file comes as it would without one.
  const std::optional<BlockIndexHeader> header = ParseBlockIndexHeader(bytes);
  if (!header || header->fileSize != size || header->hashed != hashed ||
      header->serializedSize != bytes.size() + left) {
    Skip(left, received);
    return std::nullopt;
  }
  // Grown only as bytes arrive: an announced length is no promise.
  while (left > 0) {
    const size_t take = std::min<size_t>(left, 65536);
    const size_t at = bytes.size();
    bytes.resize(at + take);
    client_.ReadBuffer(bytes.data() + at, take);
    received += take;
    left -= take;
  }
  return ParseBlockIndex(bytes);
}

void TcpReleaseSource::Skip(size_t n, uint64_t& received) {
  char sink[16384];
  while (n > 0) {
    const size_t take = std::min(n, sizeof sink);
    client_.ReadBuffer(sink, take);
    received += take;
    n -= take;
  }
}

void TcpReleaseSource::Reset() { client_.Disconnect(); }

bool TcpReleaseSource::PeerClosed() { return client_.PeerClosed(); }

void TcpReleaseSource::Stop() { client_.Stop(); }

bool TcpReleaseSource::Stopped() const { return client_.Stopped(); }

}  // namespace qv
