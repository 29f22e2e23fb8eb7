/*
 * Carries one GET at a time over the owner's TcpClient and hands out its body by the framing the
 * reply's head calls for. Exchange gets a connection from Open, sends the request, reads heads
 * until a final one and has StartBody set framing_, left_ and chunked_; the body methods then work
 * on that state. The next Exchange keeps the connection only if the body before was taken to its
 * end, so leaving one half read costs a reconnect.
 */
#include "upgrade/source/http_connection.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/format.h"

namespace qv {
namespace {

// A server may send a few interim responses before the final one; more is
// no server of ours.
constexpr int kMaxInterim = 8;
constexpr size_t kStep = 65536;

}  // namespace

HttpConnection::Opened HttpConnection::Open(const http::Url& url) {
  const bool same = client_.Host == url.host && client_.Port == url.port;
  // Unread body bytes would be taken for the next reply's head, so an unfinished body rules out
  // reuse just as another port or an announced close does.
  if (same && client_.Connected() && BodyFinished() && !closeAfter_ && !client_.PeerClosed())
    return Opened::Kept;
  client_.Disconnect();
  client_.Host = url.host;
  client_.Port = url.port;
  closeAfter_ = false;
  framing_ = Framing::None;
  try {
    client_.Connect();
  } catch (const ESocketError&) {
    error_ = Format("连接到服务器失败 %s:%d.", url.host.c_str(), url.port);
    return Opened::Failed;
  }
  return Opened::New;
}

bool HttpConnection::Exchange(const http::Url& url, const std::optional<http::ByteSpan>& range) {
  const std::optional<std::string> request = http::GetRequest(url, range);
  if (!request) {
    error_ = "Not a URL a request can be made for: " + url.Text();
    return false;
  }
  for (int attempt = 0;; ++attempt) {
    const Opened opened = Open(url);
    if (opened == Opened::Failed) return false;
    // A kept connection the server closed as the request went out is
    // replaced once; anything else is this request's failure.
    const bool retry = opened == Opened::Kept && attempt == 0;
    ++requests_;
    try {
      client_.Send(*request);
    } catch (const ESocketError&) {
      if (retry && !client_.Stopped()) continue;
      error_ = "网络错误!";
      return false;
    }
    bool started = false;
    try {
      ReadHead(started);
    } catch (const EReadTimeout&) {
      throw;  // a server that is there but silent: asking again would not help
    } catch (const ESocketError&) {
      // started turns true with the reply's first byte, and from then on a cut is raised, not
      // repeated. Before that the request goes out once more, on a new connection.
      if (!retry || started || client_.Stopped()) throw;
      client_.Disconnect();
      continue;
    }
    StartBody();
    return true;
  }
}

// started is a reference because Peek may raise midway: the caller still learns whether bytes had
// come. Only what the parser takes is consumed, so body bytes that arrived with the head stay for
// Read.
void HttpConnection::ReadHead(bool& started) {
  for (int interim = 0;; ++interim) {
    http::HeadParser parser;
    while (parser.state() == http::HeadParser::State::More) {
      const std::string_view bytes = client_.Peek();
      client_.Consume(parser.Feed(bytes));
      started = started || parser.Started();
    }
    if (parser.state() == http::HeadParser::State::Bad) Broken(parser.problem());
    head_ = parser.head();
    if (head_.status >= 200) return;
    // interim counts from 0, so eight interim heads pass and a ninth breaks the reply. After a 101
    // the connection speaks another protocol, so no final head could follow.
    if (head_.status == 101 || interim == kMaxInterim) Broken("an unexpected interim response");
  }
}

// The order of the cases matters: a bodiless reply has no body even when its head gives a length,
// and chunked framing outranks a length. With neither, only the close ends the body.
void HttpConnection::StartBody() {
  chunked_ = http::ChunkedDecoder();
  left_ = 0;
  if (head_.Bodiless()) {
    framing_ = Framing::None;
  } else if (head_.chunked) {
    framing_ = Framing::Chunked;
  } else if (head_.contentLength) {
    framing_ = Framing::Length;
    left_ = *head_.contentLength;
  } else {
    framing_ = Framing::UntilClose;
  }
  closeAfter_ = head_.close || framing_ == Framing::UntilClose;
}

// Clearing framing_ leaves no body to read on the dead connection; the next Open finds the client
// disconnected and connects anew.
void HttpConnection::Broken(const std::string& why) {
  client_.Disconnect();
  framing_ = Framing::None;
  throw ESocketError("Invalid HTTP response from " + client_.Host + ": " + why);
}

// A chunked body whose data is all read is still unfinished until FeedFraming has taken the
// closing chunk.
bool HttpConnection::BodyFinished() const {
  switch (framing_) {
    case Framing::None:
      return true;
    case Framing::Length:
      return left_ == 0;
    case Framing::Chunked:
      return chunked_.state() == http::ChunkedDecoder::State::Done;
    case Framing::UntilClose:
      return false;
  }
  return false;
}

void HttpConnection::FeedFraming() {
  while (chunked_.state() == http::ChunkedDecoder::State::Framing)
    client_.Consume(chunked_.Feed(client_.Peek()));
  if (chunked_.state() == http::ChunkedDecoder::State::Bad) Broken(chunked_.problem());
}

void HttpConnection::Read(void* dst, size_t n) {
  char* out = static_cast<char*>(dst);
  switch (framing_) {
    case Framing::None:
      if (n > 0) Broken("a body shorter than announced");
      return;
    case Framing::Length:
      if (n > left_) Broken("a body shorter than announced");
      client_.ReadBuffer(out, n);
      left_ -= n;
      return;
    case Framing::UntilClose:
      client_.ReadBuffer(out, n);
      return;
    case Framing::Chunked:
      while (n > 0) {
        FeedFraming();
        if (chunked_.state() == http::ChunkedDecoder::State::Done)
          Broken("a chunked body shorter than announced");
        // A read may span chunks: 10 bytes wanted with 6 left in the chunk take 6, then
        // FeedFraming passes the boundary and the next turn takes 4.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, chunked_.DataLeft()));
        client_.ReadBuffer(out, take);
        chunked_.Took(take);
        out += take;
        n -= take;
      }
      return;
  }
}

void HttpConnection::Skip(uint64_t n) {
  char sink[16384];
  while (n > 0) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, sizeof sink));
    Read(sink, take);
    n -= take;
  }
}

void HttpConnection::ExpectEnd() {
  if (framing_ == Framing::Length && left_ > 0) Broken("a body longer than asked for");
  if (framing_ == Framing::UntilClose) {
    // Its end is the close: anything before it is a byte too many.
    try {
      client_.Peek();
    } catch (const EConnClosedGracefully&) {
      framing_ = Framing::None;
      return;
    }
    Broken("a body longer than announced");
  }
  if (framing_ != Framing::Chunked) return;
  FeedFraming();
  if (chunked_.state() != http::ChunkedDecoder::State::Done)
    Broken("a chunked body longer than announced");
}

bool HttpConnection::ReadAll(std::string& out, size_t limit, uint64_t* received) {
  out.clear();
  // Grown only as bytes arrive: an announced length is no promise.
  const auto take = [&](size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    Read(out.data() + at, n);
    if (received) *received += n;
  };
  switch (framing_) {
    case Framing::None:
      return true;
    case Framing::Length:
      // A length over the limit is refused before any of the body is read; the other framings find
      // out only as data arrives.
      if (left_ > limit) {
        Drop();
        return false;
      }
      while (left_ > 0) take(static_cast<size_t>(std::min<uint64_t>(left_, kStep)));
      return true;
    case Framing::Chunked:
      for (;;) {
        FeedFraming();
        if (chunked_.state() == http::ChunkedDecoder::State::Done) return true;
        const uint64_t n = std::min<uint64_t>(chunked_.DataLeft(), kStep);
        if (out.size() + n > limit) {
          Drop();
          return false;
        }
        take(static_cast<size_t>(n));
      }
    case Framing::UntilClose:
      for (;;) {
        std::string_view bytes;
        try {
          bytes = client_.Peek();
        } catch (const EConnClosedGracefully&) {
          return true;
        }
        if (out.size() + bytes.size() > limit) {
          Drop();
          return false;
        }
        out.append(bytes);
        if (received) *received += bytes.size();
        client_.Consume(bytes.size());
      }
  }
  return false;
}

// A body that runs to the close is dropped unread, since reading it could not save the connection.
void HttpConnection::Discard(uint64_t limit) {
  if (BodyFinished()) return;
  try {
    if (framing_ == Framing::Length && left_ <= limit) return Skip(left_);
    std::string sink;
    if (framing_ == Framing::Chunked) ReadAll(sink, static_cast<size_t>(limit));
  } catch (const ESocketError&) {
    // A body nobody wanted, cut: the connection goes, the answer stands.
  }
  // Also reached after a swallowed error, where a half-read body still counts as unfinished and
  // the connection must go.
  if (!BodyFinished()) Drop();
}

void HttpConnection::Drop() {
  client_.Disconnect();
  framing_ = Framing::None;
  closeAfter_ = false;
}

}  // namespace qv
