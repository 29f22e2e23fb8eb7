/*
 * Answers the release source's calls from a tree of static objects over one HttpConnection.
 * FetchManifest reads the pointer and FetchRelease the object it names; the release then held
 * gives the manifest, the envelope and, through ids_, the object behind each file name. checked_
 * gates these, so a check must succeed before files are asked for. RequestFile or RequestRanges
 * sets reading_ and the counters, and ReadBody delivers from that state, sending further range
 * requests as it goes. Every request goes through Get, which follows redirects and turns unwanted
 * statuses into answers.
 */
#include "upgrade/source/http_release_source.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/format.h"
#include "upgrade/crypto/hashes.h"
#include "upgrade/http/content_range.h"

namespace qv {
namespace {

// An unwanted body (a refusal, a redirect) up to this size is read past so
// the connection stays; a longer one costs the connection instead.
constexpr uint64_t kSmallBody = uint64_t{64} << 10;

SourceAnswer Failed(FailureKind kind, std::string text) { return {kind, std::move(text)}; }

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The size the manifest lists for name; -1 when it lists none.
int64_t ListedSize(std::string_view manifest, std::string_view name) {
  size_t at = manifest.find('\n');  // past the header line
  while (at != std::string_view::npos && at + 1 < manifest.size()) {
    const size_t start = at + 1;
    at = manifest.find('\n', start);
    std::string_view line = manifest.substr(start, at == std::string_view::npos ? at : at - start);
    // The separator must follow at once, so a name that only begins a longer one does not match.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
        line[name.size()] != wire::kFieldSeparator)
      continue;
    line.remove_prefix(name.size() + 1);
    int64_t size = 0;
    size_t n = 0;
    for (; n < line.size() && line[n] >= '0' && line[n] <= '9'; ++n) {
      // Eighteen digits stay below 10^18 and fit an int64_t; a nineteenth makes the size unusable
      // rather than let it overflow.
      if (n == 18) return -1;
      size = size * 10 + (line[n] - '0');
    }
    return n > 0 && n < line.size() && line[n] == wire::kFieldSeparator ? size : -1;
  }
  return -1;
}

// The ranges as spans to ask for, neighbours closer than kRangeMergeGap
// joined. The ranges are in order and apart.
std::deque<http::ByteSpan> SpansOf(const std::deque<wire::ByteRange>& ranges) {
  // Needs every length above zero, or last would fall before the offset; RequestRanges drops empty
  // ranges first. With a gap limit of 65536, 100 bytes at 0 and 50 at 1000 lie 900 apart and
  // become the one span 0-1049.
  std::deque<http::ByteSpan> spans;
  for (const wire::ByteRange& r : ranges) {
    const uint64_t last = r.offset + r.length - 1;
    if (!spans.empty() && r.offset - (spans.back().last + 1) < kRangeMergeGap)
      spans.back().last = last;
    else
      spans.push_back({r.offset, last});
  }
  return spans;
}

std::string Where(const http::Url& url) { return " (" + url.Text() + ")"; }

}  // namespace

// A bad URL raises nothing here: base_ stays empty and Get answers every request with urlProblem_.
HttpReleaseSource::HttpReleaseSource(const std::string& baseUrl, TcpClient& client)
    : base_(http::ParseUrl(baseUrl, &urlProblem_)), client_(client), conn_(client) {}

std::string HttpReleaseSource::UrlProblem(const std::string& baseUrl) {
  std::string problem;
  http::ParseUrl(baseUrl, &problem);
  return problem;
}

SourceAnswer HttpReleaseSource::Get(const std::string& path,
                                    const std::optional<http::ByteSpan>& range) {
  if (!base_) return Failed(FailureKind::Network, urlProblem_);
  // Cleared first, so that after a failed request ReadBody raises instead of going on with an
  // older one.
  reading_ = Reading::Nothing;
  http::Url url = http::Below(*base_, path);
  std::vector<std::string> seen{url.Text()};
  for (int hop = 0;; ++hop) {
    lastUrl_ = url;
    if (!conn_.Exchange(url, range)) return Failed(FailureKind::Network, conn_.Error());
    const http::ResponseHead& head = conn_.Head();
    // A 206 nobody asked for is no success: it would pass part of an object off as the whole.
    if (head.status == 200 || (range && head.status == 206)) return {};
    conn_.Discard(kSmallBody);
    if (!IsRedirect(head.status))
      return Failed(FailureKind::Refused, head.StatusText() + Where(url));
    // hop counts the redirects already followed: with a limit of 5 the sixth request may still
    // succeed, but a redirect in its reply is refused.
    if (hop == kMaxRedirects)
      return Failed(FailureKind::Refused,
                    Format("More than %d redirects", kMaxRedirects) + Where(url));
    std::string problem;
    const std::optional<http::Url> next = http::Resolve(url, head.location, &problem);
    if (!next)
      return Failed(FailureKind::Refused,
                    head.StatusText() + " to no usable location: " + problem + Where(url));
    // seen holds the first URL too, so a location leading back to any earlier one ends the request
    // at once, ahead of the hop limit.
    if (std::find(seen.begin(), seen.end(), next->Text()) != seen.end())
      return Failed(FailureKind::Refused, "A redirect loop at " + next->Text());
    seen.push_back(next->Text());
    url = *next;
  }
}

SourceAnswer HttpReleaseSource::GetSmall(const std::string& path, size_t limit, std::string& out) {
  const SourceAnswer answer = Get(path, std::nullopt);
  if (!answer.Coming()) return answer;
  // Longer than any object of this kind: the reply is broken.
  if (!conn_.ReadAll(out, limit))
    throw ESocketError(Format("HTTP body longer than %zu bytes", limit) + Where(lastUrl_));
  return {};
}

SourceAnswer HttpReleaseSource::FetchManifest(std::string& manifest) {
  // Until this check succeeds, nothing of an earlier one is given out.
  checked_ = false;
  std::string text;
  SourceAnswer answer =
      GetSmall(std::string(wire::kStaticPointerPath), wire::kStaticPointerMaxSize, text);
  if (!answer.Coming()) return answer;
  const std::optional<std::string> hex = wire::ParseStaticPointer(text);
  if (!hex)
    return Failed(FailureKind::Rejected, "The release pointer names no release" + Where(lastUrl_));
  return FetchRelease(*hex, manifest);
}

// Failing at any step leaves the release held before in place but checked_ false, so nothing of it
// is given out. Asking for that same hex again needs no request.
SourceAnswer HttpReleaseSource::FetchRelease(const std::string& hex, std::string& manifest) {
  checked_ = false;
  // Release objects never change: the one held is the one named.
  if (hex != releaseHex_) {
    std::string bytes;
    SourceAnswer answer = GetSmall(wire::StaticReleasePath(hex), kMaxReleaseObjectSize, bytes);
    if (!answer.Coming()) return answer;
    // The object's name is the SHA-256 of its bytes, so this ties them to the hex asked for before
    // they are parsed or kept.
    if (wire::HexOf(Sha256Of(bytes.data(), bytes.size())) != hex)
      return Failed(FailureKind::Rejected,
                    "The release object does not match its name" + Where(lastUrl_));
    std::optional<wire::StaticRelease> release = wire::ParseStaticRelease(bytes);
    if (!release) return Failed(FailureKind::Rejected, "Not a release object" + Where(lastUrl_));
    release_ = std::move(*release);
    releaseHex_ = hex;
    ids_.clear();
    for (const wire::StaticObject& object : release_.objects) ids_.emplace(object.name, object.id);
  }
  manifest = release_.manifest;
  checked_ = true;
  return {};
}

bool HttpReleaseSource::FetchEnvelope(size_t maxSize, std::string& envelope) {
  if (!checked_ || release_.envelope.empty() || release_.envelope.size() > maxSize) return false;
  envelope = release_.envelope;
  return true;
}

ExtensionsAnswer HttpReleaseSource::FetchExtensions(std::vector<std::string>& names) {
  // The tree holds hashed indexes only: no plain block index.
  names = {std::string(wire::kRangeExtension), std::string(wire::kBlockHashExtension)};
  return ExtensionsAnswer::Listed;
}

std::optional<wire::ObjectId> HttpReleaseSource::ObjectOf(const std::string& name) const {
  const auto it = ids_.find(name);
  // After a failed check every name is unknown, whatever ids_ still holds.
  if (!checked_ || it == ids_.end()) return std::nullopt;
  return it->second;
}

SourceAnswer HttpReleaseSource::RequestFile(const std::string& name) {
  reading_ = Reading::Nothing;
  const std::optional<wire::ObjectId> id = ObjectOf(name);
  if (!id) return Failed(FailureKind::Refused, "The release lists no object for " + name);
  const SourceAnswer answer = Get(wire::StaticBlobPath(wire::HexOf(*id)), std::nullopt);
  if (!answer.Coming()) return answer;
  // A body with no length given (chunked, or up to the close) must end at
  // the size the manifest lists; ReadBody checks that it does.
  const std::optional<uint64_t> length = conn_.Head().contentLength;
  // A Content-Length outranks the manifest's size. With neither, announced_ is -1 and fileLeft_ 0,
  // so reading any byte raises.
  announced_ = length ? static_cast<int64_t>(*length) : ListedSize(release_.manifest, name);
  fileLeft_ = announced_ < 0 ? 0 : static_cast<uint64_t>(announced_);
  reading_ = Reading::File;
  return {};
}

int64_t HttpReleaseSource::ReadAnnouncedSize() { return announced_; }

SourceAnswer HttpReleaseSource::RequestRanges(const std::vector<wire::ByteRange>& ranges,
                                              const std::string& name, uint64_t fileSize) {
  std::deque<wire::ByteRange> wanted;
  uint64_t end = 0;
  for (const wire::ByteRange& r : ranges) {
    if (r.length == 0) continue;
    // The end is tested by subtraction because offset plus length could wrap: in a file of 1000
    // bytes, 200 at 900 fail as 900 is over 800. Overlapping or backward ranges fail as well,
    // since a body is read only forwards.
    if (r.offset < end || r.length > fileSize || r.offset > fileSize - r.length) {
      reading_ = Reading::Nothing;
      return Failed(FailureKind::Rejected, "Ranges out of order or past the end of " + name);
    }
    end = r.offset + r.length;
    wanted.push_back(r);
  }
  const std::optional<wire::ObjectId> id = ObjectOf(name);
  if (!id) {
    reading_ = Reading::Nothing;
    return Failed(FailureKind::Refused, "The release lists no object for " + name);
  }
  const std::string path = wire::StaticBlobPath(wire::HexOf(*id));
  // The whole file is in flight from an earlier request that a server
  // answered with 200: later bytes of it are read on, never asked again.
  if (reading_ == Reading::Ranges && wholeBody_ && path == rangesPath_ &&
      fileSize == rangesFileSize_ && asked_.empty() &&
      (wanted.empty() || wanted.front().offset >= bodyAt_)) {
    // Bytes before bodyAt_ are already read and gone, so a range starting earlier does not get
    // here and costs a new request.
    asked_ = std::move(wanted);
    return {};
  }
  reading_ = Reading::Nothing;
  rangesPath_ = path;
  rangesFileSize_ = fileSize;
  asked_ = std::move(wanted);
  spans_ = SpansOf(asked_);
  wholeBody_ = false;
  bodyAt_ = bodyEnd_ = 0;
  if (asked_.empty()) {
    reading_ = Reading::Ranges;
    return {};
  }
  const SourceAnswer answer = OpenSpan();
  if (!answer.Coming()) {
    asked_.clear();
    spans_.clear();
    return answer;
  }
  return {};
}

// Needs a span in spans_. On success bodyAt_ and bodyEnd_ bound the file bytes the new body holds,
// the end exclusive.
SourceAnswer HttpReleaseSource::OpenSpan() {
  const http::ByteSpan span = spans_.front();
  spans_.pop_front();
  const SourceAnswer answer = Get(rangesPath_, span);
  if (!answer.Coming()) return answer;
  const http::ResponseHead& head = conn_.Head();
  if (head.status == 206) {
    const std::optional<http::ContentRange> got = http::ParseContentRange(head.contentRange);
    const http::ContentRange want{span.first, span.last, rangesFileSize_};
    // The reply must name exactly the span and file size asked for, or ReadRanges would take its
    // bytes for those at other offsets. A Content-Range that did not parse leaves got empty, which
    // is unequal too.
    if (!head.hasContentRange || got != want ||
        (head.contentLength && *head.contentLength != span.Length())) {
      conn_.Drop();
      return Failed(FailureKind::Rejected,
                    Format("HTTP 206 for \"%s\" where bytes %llu-%llu/%llu were asked",
                           head.contentRange.c_str(), static_cast<unsigned long long>(span.first),
                           static_cast<unsigned long long>(span.last),
                           static_cast<unsigned long long>(rangesFileSize_)) +
                        Where(lastUrl_));
    }
    bodyAt_ = span.first;
    bodyEnd_ = span.last + 1;
    wholeBody_ = false;
  } else {
    // A server or cache that ignores Range sends the whole file: taken only
    // with the file's length, read once for every range still asked.
    if (head.contentLength != rangesFileSize_) {
      conn_.Drop();
      return Failed(FailureKind::Rejected,
                    Format("HTTP 200 to a range request without the file's length %llu",
                           static_cast<unsigned long long>(rangesFileSize_)) +
                        Where(lastUrl_));
    }
    // The body starts at byte 0 of the file, so ReadRanges skips up to the first range still
    // asked. The spans left are dropped, since this one body covers them.
    bodyAt_ = 0;
    bodyEnd_ = rangesFileSize_;
    wholeBody_ = true;
    spans_.clear();
  }
  reading_ = Reading::Ranges;
  return {};
}

void HttpReleaseSource::ReadBody(void* dst, size_t n) {
  if (reading_ == Reading::Ranges) return ReadRanges(static_cast<char*>(dst), n);
  if (reading_ != Reading::File || n > fileLeft_) {
    conn_.Drop();
    throw ESocketError("More bytes read than the response holds" + Where(lastUrl_));
  }
  conn_.Read(dst, n);
  fileLeft_ -= n;
  // The end is checked with the last byte: a chunked body still owes its closing chunk, and
  // surplus data raises here rather than spoil the next request.
  if (fileLeft_ == 0) conn_.ExpectEnd();
}

// Traced for 100 bytes at 0 and 50 at 1000, asked as span 0-1049: 100 are read, 900 skipped, 50
// read, and bodyAt_ meets bodyEnd_ at 1050, where the end is checked. Each range lies whole within
// one body, so take needs no limit from bodyEnd_.
void HttpReleaseSource::ReadRanges(char* dst, size_t n) {
  while (n > 0) {
    if (asked_.empty()) {
      conn_.Drop();
      throw ESocketError("More bytes read than the ranges asked for" + Where(lastUrl_));
    }
    wire::ByteRange& r = asked_.front();
    if (r.offset >= bodyEnd_) {
      // This span is read; the next one is asked for on the same connection.
      conn_.ExpectEnd();
      if (spans_.empty()) throw ESocketError("No request left for the ranges asked for");
      const SourceAnswer answer = OpenSpan();
      // Part of the bytes may be delivered already, so a failure of the next span is raised, no
      // longer returned as an answer.
      if (!answer.Coming()) throw ESocketError(answer.Text);
      continue;
    }
    if (bodyAt_ < r.offset) {
      conn_.Skip(r.offset - bodyAt_);
      bodyAt_ = r.offset;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, r.length));
    conn_.Read(dst, take);
    dst += take;
    n -= take;
    bodyAt_ += take;
    r.offset += take;
    r.length -= take;
    if (r.length == 0) asked_.pop_front();
  }
  // A span read to its end leaves the connection ready for the next request.
  if (!wholeBody_ && bodyAt_ == bodyEnd_) conn_.ExpectEnd();
}

std::optional<BlockIndex> HttpReleaseSource::FetchBlockIndex(const std::string& name, uint64_t size,
                                                             uint64_t& received, bool hashed) {
  if (!hashed) return std::nullopt;
  reading_ = Reading::Nothing;
  const std::optional<wire::ObjectId> id = ObjectOf(name);
  if (!id) return std::nullopt;
  if (!Get(wire::StaticIndexPath(wire::HexOf(*id)), std::nullopt).Coming()) return std::nullopt;
  std::string bytes;
  // The limit follows from the file's size. received has grown even when the index then proves
  // unfit; a cut reply raises instead of giving nothing.
  if (!conn_.ReadAll(bytes, MaxSerializedIndexSize(size, true), &received)) return std::nullopt;
  std::optional<BlockIndex> index = ParseBlockIndex(bytes);
  if (!index || !index->hashed || index->fileSize != size) return std::nullopt;
  return index;
}

// The release held and checked_ stay, so files can be asked for again without a new check.
void HttpReleaseSource::Reset() {
  reading_ = Reading::Nothing;
  conn_.Drop();
}

// Each request finds or makes its own connection: a close while idle
// changes nothing.
bool HttpReleaseSource::PeerClosed() { return false; }

void HttpReleaseSource::Stop() { client_.Stop(); }

bool HttpReleaseSource::Stopped() const { return client_.Stopped(); }

}  // namespace qv
