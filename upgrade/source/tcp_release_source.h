// The release source of our own TCP protocol: one connection, framed
// requests and replies, the extensions a server lists.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tcp_client.h"
#include "upgrade/source/release_source.h"

namespace qv {

/// Longest time from the signature request to the first byte of its reply,
/// whatever ReadTimeout says: a server that does not sign may not answer.
inline constexpr int kSignatureTimeoutMs = 10000;
/// Longest time from the extensions request to the first byte of its reply:
/// a server that does not know the command may stay silent.
inline constexpr int kExtensionsTimeoutMs = 10000;

class TcpReleaseSource : public IReleaseSource {
 public:
  /// Speaks over client, framing each request in requestBuffer; both stay
  /// their owner's. Host, port and time limit are the client's.
  TcpReleaseSource(TcpClient& client, std::string& requestBuffer);

  const TcpClient& Client() const { return client_; }

  /// Frames and sends one request; false on any failure.
  bool SendRequest(uint8_t command, const std::string& text);

  SourceAnswer FetchManifest(std::string& manifest) override;
  bool FetchEnvelope(size_t maxSize, std::string& envelope) override;
  ExtensionsAnswer FetchExtensions(std::vector<std::string>& names) override;
  SourceAnswer RequestFile(const std::string& name) override;
  int64_t ReadAnnouncedSize() override;
  SourceAnswer RequestRanges(const std::vector<wire::ByteRange>& ranges, const std::string& name,
                             uint64_t fileSize) override;
  void ReadBody(void* dst, size_t n) override;
  std::optional<BlockIndex> FetchBlockIndex(const std::string& name, uint64_t size,
                                            uint64_t& received, bool hashed = false) override;
  void Reset() override;
  bool PeerClosed() override;
  void Stop() override;
  bool Stopped() const override;

 private:
  /// Reads and throws away n bytes of a reply, counting them into received.
  void Skip(size_t n, uint64_t& received);

  TcpClient& client_;
  std::string& requestBuffer_;
};

}  // namespace qv
