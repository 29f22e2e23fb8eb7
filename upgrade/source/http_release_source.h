// The release source of a static release tree on any web server: plain
// GETs over one kept HTTP/1.1 connection, ranges as Range requests, the
// release object checked against the name the pointer gives it. Signatures
// are the run's to check.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/wire.h"
#include "platform/tcp_client.h"
#include "upgrade/http/request.h"
#include "upgrade/http/url.h"
#include "upgrade/source/http_connection.h"
#include "upgrade/source/release_source.h"

namespace qv {

/// Most bytes a release object may have; the publisher keeps to the same.
inline constexpr size_t kMaxReleaseObjectSize = wire::kMaxStaticReleaseSize;
/// Ranges closer than this go out as one request, the bytes between them
/// read and dropped: cheaper than another round trip on most links.
inline constexpr uint64_t kRangeMergeGap = uint64_t{64} << 10;
/// Most redirects one request follows.
inline constexpr int kMaxRedirects = 5;

class HttpReleaseSource : public IReleaseSource {
 public:
  /// Fetches below baseUrl over client, which stays its owner's: host and
  /// port come from the URL, the time limit is the client's.
  HttpReleaseSource(const std::string& baseUrl, TcpClient& client);

  /// Why a base URL cannot be used; empty when it can.
  static std::string UrlProblem(const std::string& baseUrl);
  /// Requests sent so far, redirects and repeats included.
  uint64_t Requests() const { return conn_.Requests(); }

  SourceAnswer FetchManifest(std::string& manifest) override;
  /// As FetchManifest, for the release object named hex rather than the one
  /// the pointer names: a release the folder accepted earlier.
  SourceAnswer FetchRelease(const std::string& hex, std::string& manifest);
  /// The hex name of the release object the last check gave.
  const std::string& ReleaseName() const { return releaseHex_; }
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
  enum class Reading { Nothing, File, Ranges };

  /// GETs the object at path below the base, following redirects; Coming
  /// when the response is one of the statuses wanted (200, and 206 when a
  /// range was asked), its body next on the connection.
  SourceAnswer Get(const std::string& path, const std::optional<http::ByteSpan>& range);
  /// A small object whole, at most limit bytes.
  SourceAnswer GetSmall(const std::string& path, size_t limit, std::string& out);
  /// The object path of a listed name's blob or index; nothing when the
  /// release does not list it.
  std::optional<wire::ObjectId> ObjectOf(const std::string& name) const;
  /// Asks for the next span of the ranges under way.
  SourceAnswer OpenSpan();
  /// Bytes of the ranges under way, in order.
  void ReadRanges(char* dst, size_t n);

  std::string urlProblem_;  // before base_, which its parse fills in
  std::optional<http::Url> base_;
  TcpClient& client_;
  HttpConnection conn_;
  http::Url lastUrl_;

  /// The release held, and whether the last check gave it.
  std::string releaseHex_;
  wire::StaticRelease release_;
  bool checked_ = false;
  std::unordered_map<std::string, wire::ObjectId> ids_;

  Reading reading_ = Reading::Nothing;
  // A whole file: bytes still to come, and whether the body is chunked.
  int64_t announced_ = -1;
  uint64_t fileLeft_ = 0;
  // Ranges: the file, the asked ranges not yet delivered, the spans not yet
  // asked for, and which bytes of the file the body in flight holds.
  std::string rangesPath_;
  uint64_t rangesFileSize_ = 0;
  std::deque<wire::ByteRange> asked_;
  std::deque<http::ByteSpan> spans_;
  uint64_t bodyAt_ = 0;
  uint64_t bodyEnd_ = 0;
  bool wholeBody_ = false;
};

}  // namespace qv
