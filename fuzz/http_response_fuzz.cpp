// Responses as the HTTP release source reads them. The parsers on their
// own (a head, then a chunked body, fed in pieces of any size), and the
// source over a socket whose peer has sent a valid pointer and release
// object followed by these bytes as the answers to a file, a ranges or an
// index request: nothing read past what was given, no allocation beyond
// what arrived, and every failure an answer or ESocketError.
#include <cstdint>
#include <string>

#include "common/wire.h"
#include "fuzz_support.h"
#include "platform/errors.h"
#include "platform/tcp_client.h"
#include "upgrade/crypto/hashes.h"
#include "upgrade/http/chunked_decoder.h"
#include "upgrade/http/content_range.h"
#include "upgrade/http/response_head.h"
#include "upgrade/http/url.h"
#include "upgrade/source/http_release_source.h"

namespace {

constexpr uint64_t kFileSize = 100000;

void Parsers(std::string_view bytes, size_t step) {
  qv::http::HeadParser head;
  size_t at = 0;
  while (head.state() == qv::http::HeadParser::State::More && at < bytes.size()) {
    const size_t n = head.Feed(bytes.substr(at, step));
    QV_FUZZ_ASSERT(n <= step);
    at += n;
    if (n == 0) break;
  }
  QV_FUZZ_ASSERT(at <= qv::http::kMaxHeadSize);
  if (head.state() != qv::http::HeadParser::State::Done) return;
  const qv::http::ResponseHead& h = head.head();
  QV_FUZZ_ASSERT(h.status >= 100 && h.status <= 599);
  QV_FUZZ_ASSERT(!(h.chunked && h.contentLength));
  if (const auto range = qv::http::ParseContentRange(h.contentRange))
    QV_FUZZ_ASSERT(range->first <= range->last && range->last < range->complete);
  static const qv::http::Url base = *qv::http::ParseUrl("http://example.com/rel/current");
  if (const auto next = qv::http::Resolve(base, h.location))
    QV_FUZZ_ASSERT(qv::http::GetRequest(*next, std::nullopt).has_value());

  qv::http::ChunkedDecoder chunked;
  const size_t bodyStart = at;
  while (at < bytes.size()) {
    if (chunked.state() == qv::http::ChunkedDecoder::State::Data) {
      const uint64_t n = std::min<uint64_t>(chunked.DataLeft(), std::min(step, bytes.size() - at));
      chunked.Took(n);
      at += n;
    } else if (chunked.state() == qv::http::ChunkedDecoder::State::Framing) {
      const size_t n = chunked.Feed(bytes.substr(at, step));
      if (n == 0) break;
      at += n;
    } else {
      break;
    }
  }
  QV_FUZZ_ASSERT(chunked.Total() <= at - bodyStart);
}

// A pointer and a release object listing f.dat, as a server sends them.
std::string Prelude(std::string& hex) {
  qv::wire::StaticRelease release;
  release.manifest = qv::wire::ManifestHeaderLine(0, "1") +
                     qv::wire::ManifestEntryLine("f.dat", kFileSize, std::string(32, '0'), 32);
  release.envelope = "E";
  release.objects.push_back({"f.dat", qv::wire::ObjectId{}});
  const std::string bytes = qv::wire::StaticReleaseBytes(release);
  hex = qv::wire::HexOf(qv::Sha256Of(bytes.data(), bytes.size()));
  const std::string pointer = qv::wire::StaticPointerText(hex);
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pointer.size()) + "\r\n\r\n" +
         pointer + "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
         "\r\n\r\n" + bytes;
}

void Source(uint8_t mode, std::string_view answers) {
  static std::string hex;
  static const std::string prelude = Prelude(hex);
  const std::string served = prelude + std::string(answers);
  qv::fuzz::ServedSocket socket(reinterpret_cast<const uint8_t*>(served.data()), served.size());
  qv::TcpClient client;
  client.ReadTimeout = 1000;
  // A port nothing listens on: a reconnect fails at once.
  client.Host = "127.0.0.1";
  client.Port = 1;
  client.Adopt(socket.client);
  qv::HttpReleaseSource source("http://127.0.0.1:1/rel", client);
  std::string manifest;
  QV_FUZZ_ASSERT(source.FetchManifest(manifest).Coming());
  std::string buffer(64, '\0');
  try {
    switch (mode % 3) {
      case 0: {
        if (!source.RequestFile("f.dat").Coming()) return;
        int64_t left = source.ReadAnnouncedSize();
        if (left < 0 || left > static_cast<int64_t>(kFileSize)) return;
        while (left > 0) {
          const size_t n = static_cast<size_t>(std::min<int64_t>(left, 64));
          source.ReadBody(buffer.data(), n);
          left -= static_cast<int64_t>(n);
        }
        break;
      }
      case 1: {
        if (!source.RequestRanges({{10, 20}, {90000, 30}}, "f.dat", kFileSize).Coming()) return;
        source.ReadBody(buffer.data(), 20);
        source.ReadBody(buffer.data(), 30);
        break;
      }
      case 2: {
        uint64_t received = 0;
        source.FetchBlockIndex("f.dat", kFileSize, received, true);
        QV_FUZZ_ASSERT(received <= answers.size());
        break;
      }
    }
  } catch (const qv::ESocketError&) {
    // A broken answer ends here, as it ends a run.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t step = data[0] & 0x40 ? bytes.size() + 1 : (data[0] & 0x0f) + 1;
  Parsers(bytes, step);
  Source(static_cast<uint8_t>(data[0] >> 4), bytes);
  return 0;
}
