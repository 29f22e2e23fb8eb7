// The HTTP release source against a loopback server holding a static
// release tree: the pointer, the release object, blobs, ranges and hashed
// indexes, and the ways servers, caches and broken peers answer.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/wire.h"
#include "platform/errors.h"
#include "platform/tcp_client.h"
#include "support/http_tree_server.h"
#include "upgrade/crypto/hashes.h"
#include "upgrade/delta/block_matcher.h"
#include "upgrade/delta/byte_source.h"
#include "upgrade/source/http_release_source.h"

namespace qv {
namespace {

using test::HttpReply;
using test::HttpRequestSeen;
using test::HttpTreeServer;

// Fills n bytes from a linear congruential generator. The same seed gives the same bytes on each
// run, so content that was published and content that is expected can be made apart and still
// agree. The state is unsigned 32 bits wide, so its overflow wraps and is well defined.
std::string Noise(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of a generator modulo 2^32 repeat quickly: with
    // an odd multiplier and an odd increment the lowest bit merely alternates.
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// The lower layer of both kinds of name used here: the release object and the blobs are each found
// under the hash of their own bytes, so changed content also means a changed path.
std::string HexOfContent(const std::string& content) {
  return wire::HexOf(Sha256Of(content.data(), content.size()));
}

// Each test gets a fresh fixture, with its own server and a release published by SetUp. A test
// then bends the server's switches, redirects, hook or objects. Whether it does so before or after
// calling Source() decides if the pointer and release requests are affected too.
class HttpSourceTest : public ::testing::Test {
 protected:
  HttpTreeServer server;
  TcpClient client;
  // The 300000 bytes of big.bin are repeated as a literal size in the range and index tests, so a
  // change here must be made there as well.
  std::map<std::string, std::string> files{{"a.txt", "hello"}, {"big.bin", Noise(300000, 1)}};
  std::string manifest;
  std::string releaseHex;

  void SetUp() override {
    // Bounds each wait, so that a reply that does not come fails the test instead of hanging it.
    client.ReadTimeout = 5000;
    Publish();
  }

  // Lays the release out below /rel: pointer, release object, one blob per file.
  void Publish() {
    // May be called again after files or server.objects changed: the pointer and the present
    // objects are overwritten, while blobs of earlier content stay where they are.
    wire::StaticRelease release;
    release.manifest = wire::ManifestHeaderLine(0, "1.0");
    for (const auto& [name, content] : files) {
      release.manifest += wire::ManifestEntryLine(name, static_cast<int64_t>(content.size()),
                                                  "00000000000000000000000000000000", 32);
      wire::StaticObject object{name, Sha256Of(content.data(), content.size())};
      release.objects.push_back(object);
      server.objects["/rel/" + BlobPath(name)] = content;
    }
    release.envelope = "ENVELOPE";
    manifest = release.manifest;
    const std::string bytes = wire::StaticReleaseBytes(release);
    // Hashed only once the manifest, the objects and the envelope are all set, since the name
    // covers every byte of the serialized release.
    releaseHex = HexOfContent(bytes);
    server.objects["/rel/current"] = wire::StaticPointerText(releaseHex);
    server.objects["/rel/" + wire::StaticReleasePath(releaseHex)] = bytes;
  }

  // Follows the present content of the file, so the path moves when a test replaces an entry of
  // files. A name that is not in the map throws std::out_of_range.
  std::string BlobPath(const std::string& name) {
    return wire::StaticBlobPath(HexOfContent(files.at(name)));
  }

  // Returns a source that already holds the release. This costs two requests, one for the pointer
  // and one for the release object, and the request counts in the tests include them.
  std::unique_ptr<HttpReleaseSource> Source() {
    auto source = std::make_unique<HttpReleaseSource>(server.Base() + "/rel", client);
    std::string text;
    const SourceAnswer answer = source->FetchManifest(text);
    // EXPECT and not ASSERT, because the fatal assertions return without a value and compile only
    // in functions returning void.
    EXPECT_TRUE(answer.Coming()) << answer.Text;
    EXPECT_EQ(text, manifest);
    return source;
  }

  // A refusal comes back as its text in angle brackets, so that a comparison with the expected
  // content fails and shows the reason.
  static std::string ReadFile(HttpReleaseSource& source, const std::string& name) {
    const SourceAnswer answer = source.RequestFile(name);
    if (!answer.Coming()) return "<" + answer.Text + ">";
    // The announced size has to be asked between the request and the body, as it gives the length
    // of the buffer to fill.
    std::string body(static_cast<size_t>(source.ReadAnnouncedSize()), '\0');
    source.ReadBody(body.data(), body.size());
    return body;
  }

  // Returns the bytes of all the ranges joined in list order, without what lies between them. A
  // caller that expects a refusal passes out to see its kind, since the returned string then holds
  // only the bracketed text.
  static std::string ReadRanges(HttpReleaseSource& source,
                                const std::vector<wire::ByteRange>& ranges, const std::string& name,
                                uint64_t size, SourceAnswer* out = nullptr) {
    const SourceAnswer answer = source.RequestRanges(ranges, name, size);
    if (out) *out = answer;
    if (!answer.Coming()) return "<" + answer.Text + ">";
    std::string body;
    for (const wire::ByteRange& r : ranges) {
      // In pieces of odd sizes, as the transfer reads.
      for (uint64_t done = 0; done < r.length;) {
        // No read crosses the end of a range: 3000 bytes go as 777, 777, 777 and 669, and a range
        // of 50 as a single read.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(r.length - done, 777));
        const size_t at = body.size();
        body.resize(at + n);
        source.ReadBody(body.data() + at, n);
        done += n;
      }
    }
    return body;
  }

  // Joins the same ranges straight from the published content, the counterpart to compare
  // ReadRanges with.
  std::string Expected(const std::string& name, const std::vector<wire::ByteRange>& ranges) {
    std::string out;
    for (const wire::ByteRange& r : ranges) out += files.at(name).substr(r.offset, r.length);
    return out;
  }
};

TEST_F(HttpSourceTest, PointerReleaseAndBlobsOverOneKeptConnection) {
  const auto source = Source();
  std::string envelope;
  EXPECT_TRUE(source->FetchEnvelope(1 << 20, envelope));
  EXPECT_EQ(envelope, "ENVELOPE");
  // The first argument is an upper bound: the eight bytes of the envelope fit into 1 << 20 but not
  // into 3.
  EXPECT_FALSE(source->FetchEnvelope(3, envelope));
  std::vector<std::string> names;
  EXPECT_EQ(source->FetchExtensions(names), ExtensionsAnswer::Listed);
  EXPECT_EQ(names, (std::vector<std::string>{"ranges", "block-hashes"}));
  EXPECT_EQ(ReadFile(*source, "a.txt"), "hello");
  EXPECT_EQ(ReadFile(*source, "big.bin"), files["big.bin"]);
  // Two requests from Source() and one for each blob. The envelope and the extensions add none, as
  // they are answered from the release already held.
  EXPECT_EQ(source->Requests(), 4u);
  EXPECT_EQ(server.Connections(), 1);

  const std::vector<HttpRequestSeen> seen = server.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].path, "/rel/current");
  EXPECT_EQ(seen[1].path, "/rel/releases/" + releaseHex);
  EXPECT_EQ(seen[2].path, "/rel/" + BlobPath("a.txt"));
  // The line breaks on both sides make this match a whole header line. The port belongs to it
  // because the server does not listen on the default one.
  EXPECT_NE(seen[0].head.find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(seen[0].head.find("\r\nUser-Agent: QuorvaneUpgrade\r\n"), std::string::npos);

  // The release object named again is the one held: only the pointer is asked.
  std::string again;
  EXPECT_TRUE(source->FetchManifest(again).Coming());
  EXPECT_EQ(again, manifest);
  EXPECT_EQ(source->Requests(), 5u);

  // A name the release does not list is refused from the held release alone, so the count stays at
  // 5.
  const SourceAnswer unknown = source->RequestFile("missing.txt");
  EXPECT_EQ(unknown.Kind, FailureKind::Refused);
  EXPECT_NE(unknown.Text.find("missing.txt"), std::string::npos);
  EXPECT_EQ(source->Requests(), 5u);
}

TEST_F(HttpSourceTest, AReleaseObjectOtherThanItsNameOrABadPointerIsRejected) {
  // One byte more under an unchanged path: the object is still found, but its hash no longer gives
  // its name.
  server.objects["/rel/releases/" + releaseHex] += "x";
  // Made directly, because Source() expects the first fetch to succeed.
  HttpReleaseSource source(server.Base() + "/rel", client);
  std::string text;
  SourceAnswer answer = source.FetchManifest(text);
  EXPECT_EQ(answer.Kind, FailureKind::Rejected);
  EXPECT_NE(answer.Text.find("does not match its name"), std::string::npos) << answer.Text;
  EXPECT_EQ(source.RequestFile("a.txt").Kind, FailureKind::Refused);  // nothing held

  // Short enough to be read as a pointer but not a name, so the answer is Rejected and nothing is
  // thrown.
  server.objects["/rel/current"] = "not a name\n";
  answer = source.FetchManifest(text);
  EXPECT_EQ(answer.Kind, FailureKind::Rejected);

  // A release held from an earlier check is not given out after a failed one.
  Publish();
  ASSERT_TRUE(source.FetchManifest(text).Coming());
  // 64 hex digits have the form of a SHA-256 name, so the pointer is accepted and the failure
  // comes one request later, from the object that is not there. That makes it Refused and not
  // Rejected.
  server.objects["/rel/current"] = wire::StaticPointerText(std::string(64, 'f'));
  EXPECT_EQ(source.FetchManifest(text).Kind, FailureKind::Refused);  // 404
  std::string envelope;
  EXPECT_FALSE(source.FetchEnvelope(1 << 20, envelope));
  EXPECT_EQ(source.RequestFile("a.txt").Kind, FailureKind::Refused);
  server.objects["/rel/current"] = std::string(200, 'a');
  EXPECT_THROW(source.FetchManifest(text), ESocketError);  // longer than any pointer
}

TEST_F(HttpSourceTest, AnErrorStatusIsRefusedWithItsStatusAndUrl) {
  const auto source = Source();
  // Removed after Source() has run, so the release still lists a file whose blob is gone.
  server.objects.erase("/rel/" + BlobPath("a.txt"));
  const SourceAnswer answer = source->RequestFile("a.txt");
  EXPECT_EQ(answer.Kind, FailureKind::Refused);
  EXPECT_EQ(answer.Text,
            "HTTP 404 Not Found (" + server.Base() + "/rel/" + BlobPath("a.txt") + ")");
  // Its short body was read past: the connection goes on.
  EXPECT_EQ(ReadFile(*source, "big.bin"), files["big.bin"]);
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(HttpSourceTest, HttpsAndBadUrlsAreRefusedBeforeAnyConnection) {
  HttpReleaseSource source("https://127.0.0.1/rel", client);
  std::string text;
  const SourceAnswer answer = source.FetchManifest(text);
  // The answer is returned, not thrown, and the count of 0 shows that the scheme was turned down
  // before a request was made.
  EXPECT_EQ(answer.Kind, FailureKind::Network);
  EXPECT_NE(answer.Text.find("https://"), std::string::npos) << answer.Text;
  EXPECT_EQ(source.Requests(), 0u);
  // UrlProblem returns a text for a URL it does not accept, here one with a user and password in
  // it, and an empty string for a usable one.
  EXPECT_FALSE(HttpReleaseSource::UrlProblem("http://u:p@h/").empty());
  EXPECT_TRUE(HttpReleaseSource::UrlProblem("http://h/rel").empty());
}

TEST_F(HttpSourceTest, NearRangesGoAsOneRequestFarOnesAsAnother) {
  const auto source = Source();
  // Between the first two ranges lie 19850 bytes, from 150 to 19999, which are fetched along and
  // skipped. The next gap, from 20010 to 249999, is 229990 bytes and is worth a request of its
  // own.
  const std::vector<wire::ByteRange> ranges{{100, 50}, {20000, 10}, {250000, 5}};
  EXPECT_EQ(ReadRanges(*source, ranges, "big.bin", 300000), Expected("big.bin", ranges));
  const std::vector<HttpRequestSeen> seen = server.Requests();
  ASSERT_EQ(seen.size(), 4u);
  // HTTP ranges name their last byte, not the one after it: 20000 + 10 - 1 is 20009, and 250000 +
  // 5 - 1 is 250004.
  EXPECT_EQ(seen[2].range, "bytes=100-20009");
  EXPECT_EQ(seen[3].range, "bytes=250000-250004");
  // Each span was read to its end: the connection is kept.
  EXPECT_EQ(ReadFile(*source, "a.txt"), "hello");
  EXPECT_EQ(server.Connections(), 1);
}

// What the block matcher asks of a file changed in one stretch and in two
// close ones: one request each, its bytes the new file's.
TEST_F(HttpSourceTest, AFileChangedInCloseStretchesIsOneRangeRequest) {
  const size_t size = size_t{8} << 20;
  const std::string old = Noise(size, 7);
  std::string changed = old;
  // One stretch of 1 MiB is replaced by as many bytes, so everything behind it keeps its offset.
  changed.replace(3000000, 1 << 20, Noise(1 << 20, 8));
  std::string twice = old;
  twice.replace(5000000, 100, Noise(100, 9));
  // The first edit ends at 5000100 and this one starts at 5040000, which leaves 39900 unchanged
  // bytes between them.
  twice.replace(5000000 + 40000, 100, Noise(100, 10));
  for (const std::string* now : {&changed, &twice}) {
    // Publishing again moves the pointer to a new release. The source is therefore made anew in
    // each round, below, and Expected reads the new content from files.
    files["big.bin"] = *now;
    Publish();
    BlockIndex index;
    MemoryByteSource whole(*now);
    ASSERT_TRUE(BuildBlockIndex(whole, wire::IndexBlockSize(size), index, true));
    MemoryByteSource copy(old);
    // The index describes the new file and the copy is the old one, so plan->missing lists what
    // has to be fetched because the old copy cannot supply it.
    const std::optional<DeltaPlan> plan = MatchBlocks(index, copy);
    ASSERT_TRUE(plan);
    const auto source = Source();
    // Source() has already spent its own two requests, so only the difference counts.
    const uint64_t before = source->Requests();
    EXPECT_EQ(ReadRanges(*source, plan->missing, "big.bin", size),
              Expected("big.bin", plan->missing));
    EXPECT_EQ(source->Requests() - before, 1u) << plan->missing.size() << " ranges";
  }
}

TEST_F(HttpSourceTest, AWholeFileForARangeRequestIsReadOnceForEveryLaterRange) {
  // The server now answers a range request with 200 and the whole file.
  server.ignoreRange = true;
  const auto source = Source();
  const std::vector<wire::ByteRange> first{{100, 50}, {250000, 5}};
  // These start at 260000, beyond the 250005 where the first list ended, so they are reached by
  // reading on in the same body. The total stays at 3: pointer, release and one blob request.
  const std::vector<wire::ByteRange> later{{260000, 10}, {299000, 10}};
  EXPECT_EQ(ReadRanges(*source, first, "big.bin", 300000), Expected("big.bin", first));
  EXPECT_EQ(ReadRanges(*source, later, "big.bin", 300000), Expected("big.bin", later));
  EXPECT_EQ(source->Requests(), 3u);
  // Bytes before the body's position are asked anew; the rest of the body
  // in flight is given up with its connection.
  const std::vector<wire::ByteRange> earlier{{0, 10}};
  EXPECT_EQ(ReadRanges(*source, earlier, "big.bin", 300000), Expected("big.bin", earlier));
  EXPECT_EQ(source->Requests(), 4u);
  EXPECT_EQ(server.Connections(), 2);
}

TEST_F(HttpSourceTest, APartialReplyForOtherBytesIsRejectedAndNothingOfItRead) {
  const auto source = Source();
  const std::string path = "/rel/" + BlobPath("big.bin");
  const std::string part = files["big.bin"].substr(100, 50);
  // Each reply fails on one point for the bytes 100 to 149 of 300000: shifted by one, another
  // total, an unknown total, no Content-Range, one body byte too many, a whole file one byte too
  // long, and a whole file in chunks without a stated length.
  const std::string cases[] = {
      HttpReply("206 Partial Content", part, "Content-Range: bytes 101-150/300000\r\n"),
      HttpReply("206 Partial Content", part, "Content-Range: bytes 100-149/300001\r\n"),
      HttpReply("206 Partial Content", part, "Content-Range: bytes 100-149/*\r\n"),
      HttpReply("206 Partial Content", part),
      HttpReply("206 Partial Content", part + "x", "Content-Range: bytes 100-149/300000\r\n"),
      HttpReply("200 OK", files["big.bin"] + "x"),
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
          test::Chunked(files["big.bin"], 9000),
  };
  for (const std::string& reply : cases) {
    // A hook's string is sent as the raw reply, while nullopt leaves the request to the ordinary
    // tree.
    server.hook = [&](const HttpRequestSeen& r) -> std::optional<std::string> {
      if (r.path == path) return reply;
      return std::nullopt;
    };
    SourceAnswer answer;
    ReadRanges(*source, {{100, 50}}, "big.bin", 300000, &answer);
    EXPECT_EQ(answer.Kind, FailureKind::Rejected) << reply.substr(0, 60);
  }
  server.hook = nullptr;
  // After all those rejected replies the same source still serves a good file, so no leftover
  // bytes are taken for its answer.
  EXPECT_EQ(ReadFile(*source, "a.txt"), "hello");
  // The range ends at 300001, one byte past the size given.
  const SourceAnswer past = source->RequestRanges({{299999, 2}}, "big.bin", 300000);
  EXPECT_EQ(past.Kind, FailureKind::Rejected);
}

TEST_F(HttpSourceTest, ARangeTheServerCannotSatisfyIsRefused) {
  const auto source = Source();
  server.hook = [](const HttpRequestSeen& r) -> std::optional<std::string> {
    // An error status is Refused. Rejected is kept for replies that arrive as a success but do not
    // fit the request.
    if (!r.range.empty()) return HttpReply("416 Range Not Satisfiable", "");
    return std::nullopt;
  };
  SourceAnswer answer;
  ReadRanges(*source, {{100, 50}}, "big.bin", 300000, &answer);
  EXPECT_EQ(answer.Kind, FailureKind::Refused);
  // rfind with position 0 can match only at the start, so this checks a prefix. The URL follows
  // the bracket.
  EXPECT_EQ(answer.Text.rfind("HTTP 416 Range Not Satisfiable (", 0), 0u) << answer.Text;
}

TEST_F(HttpSourceTest, ChunkedBodiesEndAtTheListedSize) {
  // Set before Source(), so the pointer and the release object arrive in chunks as well.
  server.chunked = true;
  const auto source = Source();
  EXPECT_EQ(ReadFile(*source, "big.bin"), files["big.bin"]);
  const std::vector<wire::ByteRange> ranges{{5, 3000}, {200000, 1}};
  EXPECT_EQ(ReadRanges(*source, ranges, "big.bin", 300000), Expected("big.bin", ranges));
  EXPECT_EQ(ReadFile(*source, "a.txt"), "hello");
  EXPECT_EQ(server.Connections(), 1);

  // A body that goes on past the listed size, or ends before it, is broken.
  const std::string path = "/rel/" + BlobPath("a.txt");
  for (const std::string body : {"hello!", "hell"}) {
    server.hook = [&](const HttpRequestSeen& r) -> std::optional<std::string> {
      if (r.path != path) return std::nullopt;
      return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + test::Chunked(body, 2);
    };
    // A chunked head states no length, so the answer is Coming and the announced 5 comes from the
    // release. The mismatch can show only while the body is read.
    ASSERT_TRUE(source->RequestFile("a.txt").Coming());
    ASSERT_EQ(source->ReadAnnouncedSize(), 5);
    char buf[5];
    // For the six-byte body all five bytes asked for do arrive. It throws nonetheless, because the
    // end of the body is checked together with its last listed byte.
    EXPECT_THROW(source->ReadBody(buf, 5), ESocketError) << body;
  }
}

TEST_F(HttpSourceTest, ABodyUpToTheCloseEndsAtTheListedSize) {
  const auto source = Source();
  const std::string path = "/rel/" + BlobPath("a.txt");
  for (const std::string body : {"hello", "hello!", "hell"}) {
    server.hook = [&](const HttpRequestSeen& r) -> std::optional<std::string> {
      if (r.path != path) return std::nullopt;
      // With neither a length nor chunks, the closing of the connection is the only mark of the
      // end. A body cut short looks complete by itself, so the listed size has to decide.
      return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    };
    ASSERT_TRUE(source->RequestFile("a.txt").Coming());
    ASSERT_EQ(source->ReadAnnouncedSize(), 5);
    char buf[5];
    if (body == "hello") {
      source->ReadBody(buf, 5);
      EXPECT_EQ(std::string(buf, 5), body);
    } else {
      EXPECT_THROW(source->ReadBody(buf, 5), ESocketError) << body;
    }
  }
  server.hook = nullptr;
  EXPECT_EQ(ReadFile(*source, "a.txt"), "hello");
}

TEST_F(HttpSourceTest, RedirectsAreFollowedToThisAndOtherServers) {
  HttpTreeServer mirror;
  mirror.objects["/mirror/blob"] = files["a.txt"];
  // A relative target is resolved against the path of the request, so this leads to /rel/pointer,
  // where the next line puts the pointer text.
  server.redirects["/rel/current"] = "pointer";
  server.objects["/rel/pointer"] = server.objects["/rel/current"];
  // An absolute target on another port, so the source has to change its connection.
  server.redirects["/rel/" + BlobPath("a.txt")] = mirror.Base() + "/mirror/blob";
  const auto source = Source();
  EXPECT_EQ(ReadFile(*source, "a.txt"), "hello");
  EXPECT_EQ(ReadFile(*source, "big.bin"), files["big.bin"]);
  ASSERT_EQ(mirror.Requests().size(), 1u);
  // The Host header must name the server now being asked, not the one that sent the redirect.
  EXPECT_NE(mirror.Requests()[0].head.find("Host: 127.0.0.1:" + std::to_string(mirror.Port())),
            std::string::npos);
  EXPECT_EQ(server.Connections(), 2);  // left for the mirror, back again
}

TEST_F(HttpSourceTest, ARedirectLoopOrAChainTooLongIsRefused) {
  const auto source = Source();
  server.redirects["/rel/" + BlobPath("a.txt")] = "/x/a";
  server.redirects["/x/a"] = "/x/b";
  // Leads back to /x/a, which has been visited already. The loop is recognized by the repeated
  // address and is reported apart from a chain that is merely long.
  server.redirects["/x/b"] = "/x/a";
  SourceAnswer answer = source->RequestFile("a.txt");
  EXPECT_EQ(answer.Kind, FailureKind::Refused);
  EXPECT_NE(answer.Text.find("redirect loop"), std::string::npos) << answer.Text;

  server.redirects.clear();
  server.redirects["/rel/" + BlobPath("a.txt")] = "/hop/1";
  // With the blob's own redirect this makes seven in a row, none of them repeated. The requests
  // for the blob and for /hop/1 to /hop/5 are sent. The reply of /hop/5 is the sixth redirect and
  // ends the chain, hence six requests.
  for (int i = 1; i <= 6; ++i)
    server.redirects["/hop/" + std::to_string(i)] = "/hop/" + std::to_string(i + 1);
  const size_t before = server.Requests().size();
  answer = source->RequestFile("a.txt");
  EXPECT_EQ(answer.Kind, FailureKind::Refused);
  EXPECT_NE(answer.Text.find("More than 5 redirects"), std::string::npos) << answer.Text;
  EXPECT_EQ(server.Requests().size() - before, 6u);
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(HttpSourceTest, AServerThatClosesAfterEachReplyIsReconnected) {
  server.closeEach = true;
  const auto source = Source();
  EXPECT_EQ(ReadFile(*source, "a.txt"), "hello");
  // One connection each for the pointer, the release object and the blob.
  EXPECT_EQ(server.Connections(), 3);
  EXPECT_EQ(source->Requests(), 3u);
}

TEST_F(HttpSourceTest, AKeptConnectionClosedUnannouncedIsReplaced) {
  // Here the source believes the connection is kept and finds it closed at the next request. It
  // must connect again without passing an error on, so the four requests take four connections.
  server.closeSilently = true;
  const auto source = Source();
  EXPECT_EQ(ReadFile(*source, "a.txt"), "hello");
  EXPECT_EQ(ReadFile(*source, "big.bin"), files["big.bin"]);
  EXPECT_EQ(server.Connections(), 4);
}

TEST_F(HttpSourceTest, AHeadThatNeverEndsOrABodyThatStopsEndsInAnError) {
  client.ReadTimeout = 300;
  const auto source = Source();
  const std::string path = "/rel/" + BlobPath("big.bin");
  // Installed after Source(), so the release is held and only the later requests meet the broken
  // replies.
  server.hook = [&](const HttpRequestSeen& r) -> std::optional<std::string> {
    // The head promises 300000 bytes and nine follow. The request itself succeeds, and the error
    // comes from reading the body.
    if (r.path == path) return "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\nonly this";
    // No blank line ever ends this head, so FetchManifest fails while still waiting for it.
    return "HTTP/1.1 200 OK\r\nX-Slow: ";
  };
  ASSERT_TRUE(source->RequestFile("big.bin").Coming());
  std::string body(300000, '\0');
  EXPECT_THROW(source->ReadBody(body.data(), body.size()), ESocketError);
  std::string text;
  EXPECT_THROW(source->FetchManifest(text), ESocketError);
}

TEST_F(HttpSourceTest, StopFromAnotherThreadEndsAWaitWithoutLimit) {
  // Without a read timeout nothing but Stop can end the wait.
  client.ReadTimeout = 0;
  HttpReleaseSource source(server.Base() + "/rel", client);
  server.hook = [](const HttpRequestSeen&) -> std::optional<std::string> { return ""; };
  std::thread stopper([&] {
    // Gives the main thread time to get into its wait before Stop is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source.Stop();
  });
  std::string text;
  EXPECT_THROW(source.FetchManifest(text), ESocketError);
  // Joined before source goes out of scope, as the thread uses it by reference, and destroying a
  // joinable std::thread ends the program.
  stopper.join();
  EXPECT_TRUE(source.Stopped());
  // Stopping is lasting: a later fetch does not wait or throw but answers with Network at once.
  EXPECT_EQ(source.FetchManifest(text).Kind, FailureKind::Network);
}

TEST_F(HttpSourceTest, TheHashedIndexIsFetchedBoundedAndOptional) {
  BlockIndex index;
  MemoryByteSource bytes(files["big.bin"]);
  ASSERT_TRUE(BuildBlockIndex(bytes, wire::IndexBlockSize(300000), index, /*hashed=*/true));
  const std::string serialized = SerializeBlockIndex(index);
  const std::string path = "/rel/" + wire::StaticIndexPath(HexOfContent(files["big.bin"]));
  server.objects[path] = serialized;
  const auto source = Source();
  uint64_t received = 0;
  // The release offers hashed indexes only, so asking for the other kind gives none without a
  // request, and the count stays at the two from Source().
  EXPECT_FALSE(source->FetchBlockIndex("big.bin", 300000, received, /*hashed=*/false));
  EXPECT_EQ(source->Requests(), 2u);
  EXPECT_EQ(source->FetchBlockIndex("big.bin", 300000, received, true), index);
  EXPECT_EQ(received, serialized.size());

  // Another size, no index, or one longer than any index of the file: none.
  EXPECT_FALSE(source->FetchBlockIndex("big.bin", 300001, received, true));
  // One byte above the largest index a file of this size can have, which the fetch must turn down
  // by length.
  server.objects[path] = std::string(MaxSerializedIndexSize(300000, true) + 1, 'x');
  EXPECT_FALSE(source->FetchBlockIndex("big.bin", 300000, received, true));
  server.objects.erase(path);
  EXPECT_FALSE(source->FetchBlockIndex("big.bin", 300000, received, true));
  // A missing or refused index leaves the source usable, so a caller can go on to read whole
  // files.
  EXPECT_EQ(ReadFile(*source, "a.txt"), "hello");
}

}  // namespace
}  // namespace qv
