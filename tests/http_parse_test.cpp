// The HTTP pieces on their own: URLs, the request, response heads,
// Content-Range and the chunked coding, each against good and hostile input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upgrade/http/chunked_decoder.h"
#include "upgrade/http/content_range.h"
#include "upgrade/http/request.h"
#include "upgrade/http/response_head.h"
#include "upgrade/http/url.h"

namespace qv::http {
namespace {

TEST(HttpUrl, TakesPlainHttpUrls) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
    const char* path;
  };
  // The scheme is matched without regard to case and the host is lowered. A missing port becomes
  // 80 and a missing path "/", which is also put before a query that follows the host directly, so
  // "?q" becomes "/?q".
  const Case cases[] = {
      {"http://example.com", "example.com", 80, "/"},
      {"HTTP://Example.COM:8080/rel/", "example.com", 8080, "/rel/"},
      {"http://10.0.0.1:80/a/b?x=1", "10.0.0.1", 80, "/a/b?x=1"},
      {"http://cdn.example.com?q", "cdn.example.com", 80, "/?q"},
  };
  for (const Case& c : cases) {
    const std::optional<Url> url = ParseUrl(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
  }
  EXPECT_EQ(ParseUrl("http://h:8080/x")->Text(), "http://h:8080/x");
  // Text leaves out port 80 even where the input spelled it.
  EXPECT_EQ(ParseUrl("http://h:80/x")->Text(), "http://h/x");
}

TEST(HttpUrl, RefusesWhatCouldMisleadOrSplitARequest) {
  const char* bad[] = {
      "https://example.com/rel",  // no TLS here: said plainly
      "ftp://example.com/",
      "example.com/rel",
      "http://user:pw@example.com/",
      "http://example.com/rel#frag",
      "http://example.com:0/",
      "http://example.com:65536/",
      "http://example.com:/",
      "http://example.com:8a/",
      "http://exa mple.com/",
      "http://example.com/a b",
      "http://example.com/a\r\nX-Injected: 1",
      "http://example.com/\x7f",
      "http://example.com/\xc3\xa9",
      "http://[::1]/",
      "http:///path",
      "http://exa_mple.com/",
  };
  for (const char* text : bad) {
    std::string problem;
    EXPECT_FALSE(ParseUrl(text, &problem)) << text;
    EXPECT_FALSE(problem.empty()) << text;
  }
  std::string problem;
  ParseUrl("https://example.com/rel", &problem);
  EXPECT_NE(problem.find("https://"), std::string::npos) << problem;
}

TEST(HttpUrl, ObjectsLieBelowTheBaseAsAFolder) {
  // Exactly one slash joins base and name, whether or not the base path ends in one, and the
  // base's query is dropped.
  EXPECT_EQ(Below(*ParseUrl("http://h/rel"), "current").path, "/rel/current");
  EXPECT_EQ(Below(*ParseUrl("http://h/rel/"), "blobs/ab").path, "/rel/blobs/ab");
  EXPECT_EQ(Below(*ParseUrl("http://h"), "current").path, "/current");
  EXPECT_EQ(Below(*ParseUrl("http://h/rel?sig=1"), "current").path, "/rel/current");
}

TEST(HttpUrl, ALocationResolvesAgainstTheCurrentUrl) {
  const Url current = *ParseUrl("http://h:81/a/b/blobs/x");
  struct Case {
    const char* location;
    const char* text;
  };
  // A relative location replaces what follows the last slash of "/a/b/blobs/x". Each ".." then
  // removes one folder, so "../../z" becomes "/a/z", and surplus ones stop at the root. Port 81
  // stays unless the location names a host, and a fragment is cut off.
  const Case cases[] = {
      {"http://other/y", "http://other/y"}, {"//other:82/y", "http://other:82/y"},
      {"/root/y", "http://h:81/root/y"},    {"y", "http://h:81/a/b/blobs/y"},
      {"../../z", "http://h:81/a/z"},       {"../../../../../z", "http://h:81/z"},
      {"/a/./b/../c", "http://h:81/a/c"},   {"y#frag", "http://h:81/a/b/blobs/y"},
  };
  for (const Case& c : cases) {
    const std::optional<Url> url = Resolve(current, c.location);
    ASSERT_TRUE(url) << c.location;
    EXPECT_EQ(url->Text(), c.text) << c.location;
  }
  // A redirect target is held to the rules for a first URL: https, a space, a bare CR and a user
  // name are all refused.
  for (const char* bad : {"", "https://h/x", "/a b", "/x\ry", "http://u@h/"})
    EXPECT_FALSE(Resolve(current, bad)) << bad;
}

TEST(HttpRequest, AGetWithHostRangeAndKeepAlive) {
  const Url url = *ParseUrl("http://h:8080/rel/blobs/ab");
  EXPECT_EQ(*GetRequest(url, std::nullopt),
            "GET /rel/blobs/ab HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: QuorvaneUpgrade\r\n"
            "Accept-Encoding: identity\r\nConnection: keep-alive\r\n\r\n");
  // Both ends of the span are included, so 10 to 4095 asks for 4086 bytes.
  const std::string ranged = *GetRequest(url, ByteSpan{10, 4095});
  EXPECT_NE(ranged.find("\r\nRange: bytes=10-4095\r\n"), std::string::npos);
}

TEST(HttpRequest, NoLineBreakOrControlReachesTheRequest) {
  Url url = *ParseUrl("http://h/x");
  // The fields are changed after parsing, behind ParseUrl's back: GetRequest must check path and
  // host again itself and return nothing rather than a request split in two.
  url.path = "/x\r\nEvil: 1";
  EXPECT_FALSE(GetRequest(url, std::nullopt));
  url.path = "/x y";
  EXPECT_FALSE(GetRequest(url, std::nullopt));
  url = *ParseUrl("http://h/x");
  url.host = "h\nEvil";
  EXPECT_FALSE(GetRequest(url, std::nullopt));
  url.host = "h";
  // Path and host are good again here, so only the span can be the cause: its last byte lies
  // before its first.
  EXPECT_FALSE(GetRequest(url, ByteSpan{5, 4}));
}

// Feeds a head in pieces of step bytes; returns the parser and how many
// bytes it took in all.
HeadParser ParseHead(const std::string& bytes, size_t step, size_t* taken = nullptr) {
  HeadParser parser;
  size_t at = 0;
  // Each turn offers at most step bytes, starting at the first one not yet taken. The break below
  // is needed because a Feed that takes nothing and stays in More would keep the loop going for
  // ever.
  while (at < bytes.size() && parser.state() == HeadParser::State::More) {
    const size_t n = parser.Feed(std::string_view(bytes).substr(at, step));
    at += n;
    if (n == 0) break;
  }
  if (taken) *taken = at;
  return parser;
}

TEST(HttpHead, ReadsTheFieldsThatFrameAndSteerAResponse) {
  // Two equal Content-Length fields are accepted, Location ends in a bare LF, and Close in the
  // list outweighs Keep-Alive.
  const std::string head =
      "HTTP/1.1 206 Partial Content\r\n"
      "content-length: 10\r\n"
      "Content-Length:10\r\n"
      "X-Other: \t anything at all \r\n"
      "CONTENT-RANGE: bytes 0-9/100\r\n"
      "Location: /next\n"
      "Connection: Keep-Alive, Close\r\n"
      "\r\n";
  // The head is 177 bytes long, so in steps of 7 the last piece holds its final 2 bytes and all of
  // BODY. Feed must take just those 2, or the caller would lose the start of the body.
  for (size_t step : {size_t{1}, size_t{7}, head.size()}) {
    size_t taken = 0;
    const HeadParser parser = ParseHead(head + "BODY", step, &taken);
    ASSERT_EQ(parser.state(), HeadParser::State::Done) << parser.problem();
    EXPECT_EQ(taken, head.size());
    const ResponseHead& h = parser.head();
    EXPECT_EQ(h.status, 206);
    EXPECT_EQ(h.StatusText(), "HTTP 206 Partial Content");
    EXPECT_EQ(h.contentLength, 10u);
    EXPECT_EQ(h.contentRange, "bytes 0-9/100");
    EXPECT_EQ(h.location, "/next");
    EXPECT_TRUE(h.close);
    EXPECT_FALSE(h.chunked);
  }
}

TEST(HttpHead, KeepsOrClosesTheConnectionByVersionAndField) {
  struct Case {
    const char* head;
    bool close;
  };
  // HTTP/1.1 keeps the connection unless told to close it, HTTP/1.0 closes it unless told to keep
  // it, and close wins where both are named.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", true},
      {"HTTP/1.0 200 OK\r\n\r\n", true},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive, close\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    const HeadParser parser = ParseHead(c.head, 100);
    ASSERT_EQ(parser.state(), HeadParser::State::Done) << c.head;
    EXPECT_EQ(parser.head().close, c.close) << c.head;
  }
}

TEST(HttpHead, ChunkedAndOddStatusLinesThatAreStillValid) {
  HeadParser p = ParseHead("HTTP/1.1 200\r\nTransfer-Encoding: Chunked\r\n\r\n", 3);
  ASSERT_EQ(p.state(), HeadParser::State::Done) << p.problem();
  EXPECT_TRUE(p.head().chunked);
  EXPECT_EQ(p.head().StatusText(), "HTTP 200");
  // The two unprintable bytes each become a question mark, so the reason can go into a message.
  p = ParseHead("HTTP/1.1 404 \xff\x01Nope\r\n\r\n", 100);
  ASSERT_EQ(p.state(), HeadParser::State::Done);
  EXPECT_EQ(p.head().reason, "??Nope");
}

TEST(HttpHead, RefusesHostileHeads) {
  // Every field here is well formed; it is their number, 101, that gets the head refused.
  const std::string many = [] {
    std::string h = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 101; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
    return h + "\r\n";
  }();
  const std::string huge = "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxHeadSize, 'a') + "\r\n\r\n";
  // Several of these heads could be framed differently by two readers: unequal lengths, a length
  // beside chunked, a space before the colon. Transfer-Encoding and Content-Range may not repeat
  // even with equal values, although an equal Content-Length on a line of its own may.
  const std::string cases[] = {
      "HTTP/2 200 OK\r\n\r\n",
      "HTTP/1.1 20 OK\r\n\r\n",
      "HTTP/1.1 600 OK\r\n\r\n",
      "HTTP/1.1 200OK\r\n\r\n",
      "ICY 200 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nX: a\r\n folded\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
      "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\n",
      "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n",
      "HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n",
      "HTTP/1.1 200 OK\r\nX: a\x01\r\n\r\n",
      "HTTP/1.1 302 Found\r\nLocation: /a\r\nLocation: /b\r\n\r\n",
      "HTTP/1.1 206 OK\r\nContent-Range: bytes 0-1/2\r\nContent-Range: bytes 0-1/2\r\n\r\n",
      many,
      huge,
  };
  for (const std::string& head : cases) {
    const HeadParser parser = ParseHead(head, 5);
    EXPECT_EQ(parser.state(), HeadParser::State::Bad) << head.substr(0, 80);
    EXPECT_FALSE(parser.problem().empty());
  }
}

TEST(HttpHead, AHeadThatNeverEndsStopsAtItsBound) {
  HeadParser parser;
  const std::string endless(4096, 'x');
  size_t fed = 0;
  parser.Feed("HTTP/1.1 200 OK\r\n");
  // The line never ends, so only the parser's own bound can stop it. The limit of ten times that
  // bound ends the test if the parser goes on taking bytes.
  while (parser.state() == HeadParser::State::More && fed < 10 * kMaxHeadSize)
    fed += parser.Feed(endless);
  EXPECT_EQ(parser.state(), HeadParser::State::Bad);
  EXPECT_LE(fed, kMaxHeadSize);
}

TEST(HttpContentRange, StrictlyOneSatisfiedRange) {
  // The last byte is included and must lie below the total: 99-99/100 is the final byte alone,
  // while 0-100/100 is refused.
  EXPECT_EQ(ParseContentRange("bytes 0-9/100"), (ContentRange{0, 9, 100}));
  EXPECT_EQ(ParseContentRange("Bytes 99-99/100"), (ContentRange{99, 99, 100}));
  for (const char* bad : {"", "bytes", "bytes */100", "bytes 0-9/*", "bytes 9-0/100",
                          "bytes 0-100/100", "bytes 0-9/100, 20-29/100", "bytes -1-9/100",
                          "bytes 0 -9/100", "bytes 0-9/100 ", "items 0-9/100", "bytes 0-9",
                          "bytes +0-9/100", "bytes 0-9/1000000000000000000000", "bytes=0-9/100"})
    EXPECT_FALSE(ParseContentRange(bad)) << bad;
}

// Decodes a whole chunked body fed step bytes at a time, as the source
// does: framing through Feed, data moved by the caller.
struct Decoded {
  ChunkedDecoder::State state;
  std::string data;
  // Counts framing as well as data, which shows where the decoder stopped in the input.
  size_t taken = 0;
};
Decoded Decode(const std::string& body, size_t step) {
  ChunkedDecoder d;
  Decoded out;
  size_t at = 0;
  while (at < body.size()) {
    const size_t end = std::min(body.size(), at + step);
    // In Data the decoder never sees the bytes, it is only told how many were moved. The number is
    // cut to what the chunk still holds: with 5 left and 13 on offer, 5 are moved and the line
    // break after them goes to Feed.
    if (d.state() == ChunkedDecoder::State::Data) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(d.DataLeft(), end - at));
      out.data.append(body, at, n);
      d.Took(n);
      at += n;
    } else if (d.state() == ChunkedDecoder::State::Framing) {
      // Feed may take less than it is offered, since it has to stop where data begins; the rest is
      // offered again under the new state.
      at += d.Feed(std::string_view(body).substr(at, end - at));
    } else {
      break;
    }
  }
  out.state = d.state();
  out.taken = at;
  if (d.state() == ChunkedDecoder::State::Done) {
    EXPECT_EQ(d.Total(), out.data.size());
  }
  return out;
}

TEST(HttpChunked, DecodesWhateverWayTheBytesAreSplit) {
  // Sizes are hexadecimal, with leading zeros, an extension or a space after them allowed: the
  // chunks hold 5, 7, 10 and 1 bytes, 23 in all. The fourth ends its lines in a bare LF, and the
  // trailers do not reach the data.
  const std::string body =
      "5\r\nhello\r\n"
      "0007;name=value;x\r\n, world\r\n"
      "A \r\n0123456789\r\n"
      "1\n!\n"
      "0\r\n"
      "Trailer-One: x\r\n"
      "Trailer-Two: y\r\n"
      "\r\n";
  for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{13}, body.size()}) {
    // Another response follows at once, as on a kept connection. The decoder must stop right after
    // the empty line that closes the trailers, or the next head would be read from the wrong
    // place.
    const Decoded d = Decode(body + "NEXT RESPONSE", step);
    EXPECT_EQ(d.state, ChunkedDecoder::State::Done) << step;
    EXPECT_EQ(d.data, "hello, world0123456789!") << step;
    EXPECT_EQ(d.taken, body.size()) << step;
  }
}

TEST(HttpChunked, RefusesBadFraming) {
  // This body and the two built below it each break a different bound: the length of a chunk line,
  // the number of trailers and their size.
  const std::string longLine = "5;" + std::string(kMaxChunkLine, 'e') + "\r\nhello\r\n0\r\n\r\n";
  std::string manyTrailers = "0\r\n";
  for (int i = 0; i < 101; ++i) manyTrailers += "T: v\r\n";
  manyTrailers += "\r\n";
  const std::string hugeTrailer = "0\r\nT: " + std::string(kMaxTrailerSize, 'v') + "\r\n\r\n";
  const std::string cases[] = {
      "x\r\n",                                // not hex
      "\r\n",                                 // no size
      "-5\r\nhello\r\n0\r\n\r\n",             // signed
      "0x5\r\nhello\r\n0\r\n\r\n",            // prefixed
      "5 garbage\r\nhello\r\n0\r\n\r\n",      // text after the size
      "1000000000000000\r\n",                 // 16 hex digits
      "5\r\nhelloX\r\n0\r\n\r\n",             // data longer than its size
      "5\r\nhello\r\n0\r\n trailer\r\n\r\n",  // folded trailer
      "5\r\nhello\r\n0\r\nno colon\r\n\r\n",  // malformed trailer
      "5;a\rb\r\nhello\r\n0\r\n\r\n",         // bare CR in an extension
      longLine,
      manyTrailers,
      hugeTrailer,
  };
  for (const std::string& body : cases) {
    const Decoded d = Decode(body, 3);
    EXPECT_EQ(d.state, ChunkedDecoder::State::Bad) << body.substr(0, 40);
  }
}

TEST(HttpChunked, AHugeSizeIsOnlyANumberNoAllocation) {
  ChunkedDecoder d;
  // Fifteen f digits make 2^60 - 1, the largest size accepted. One more would be the sixteen-digit
  // number refused above, although that still fits in 64 bits.
  d.Feed("fffffffffffffff\r\n");
  ASSERT_EQ(d.state(), ChunkedDecoder::State::Data);
  EXPECT_EQ(d.DataLeft(), kMaxChunkSize);
  // The bytes never come; the caller's reads end on the connection's time limit.
}

}  // namespace
}  // namespace qv::http
