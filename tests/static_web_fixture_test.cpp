// The web servers end-to-end tests run a static release against: nginx as
// origin and as a caching proxy, and the file server that misbehaves on
// demand. Raw sockets only, so what is checked is what went over the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "support/fault_http_server.h"
#include "support/raw_http.h"
#include "support/static_web.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::FaultHttpServer;
using test::FaultPlan;
using test::HttpFault;
using test::RawHttp;
using test::StaticWeb;
using test::TempDir;

// The name is a fixed run of 64 characters and is not derived from the content, so the content can
// change without touching the path.
const std::string kBlob = "blobs/" + std::string(64, 'a');
// Compared as a whole string, so the order of its parts counts too. 31536000 seconds are 365 days.
const std::string kImmutable = "public, max-age=31536000, immutable";

// More than two slices of the cache, so a range and the whole differ in what
// the origin sends.
std::string Content(size_t size) {
  // The fixed seed gives the same bytes on every run. Random bytes, unlike a repeated pattern,
  // make a slice taken from the wrong offset show as a difference.
  std::mt19937 gen(7);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

class StaticWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp skips the test body as well, so no test here goes on without nginx.
    if (!StaticWeb::Available()) GTEST_SKIP() << "nginx is not installed (scripts/packages.txt)";
    tree.Write(kBlob, content);
    tree.Write("current", std::string(64, 'b') + "\n");
  }

  // ASSERT needs a function that returns void, so a failed start is only recorded here and the
  // test goes on. That is why each caller asserts Started() before it uses a port.
  std::unique_ptr<StaticWeb> Start(test::StaticWebOptions options = {}) {
    auto web = std::make_unique<StaticWeb>(tree.Path(), options);
    EXPECT_TRUE(web->Started()) << web->ErrorLog();
    return web;
  }

  TempDir tree;
  // 2621563 bytes: two slices of 1048576 and a third of 524411.
  const std::string content = Content((5 << 20) / 2 + 123);
};

TEST_F(StaticWebTest, TheOriginServesTheTreeWholeAndByRange) {
  auto web = Start();
  ASSERT_TRUE(web->Started());
  RawHttp http(web->OriginPort());
  const auto whole = http.Get("/release/" + kBlob);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == content);
  EXPECT_EQ(whole.Header("cache-control"), kImmutable);
  const auto part = http.Get("/release/" + kBlob, "Range: bytes=100-199\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.Header("content-range"), "bytes 100-199/" + std::to_string(content.size()));
  EXPECT_EQ(part.body, content.substr(100, 100));
  EXPECT_EQ(http.Get("/release/current").Header("cache-control"), "no-cache");
  EXPECT_EQ(http.Get("/release/releases/missing").status, 404);

  // Entries stand in the order of the requests: 0 the whole blob, 1 the range, 2 the pointer, 3
  // the missing name.
  const auto log = web->OriginLog(4);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].uri, "/release/" + kBlob);
  EXPECT_EQ(log[0].bodyBytes, content.size());
  // The larger count takes in the response head, the other the body alone.
  EXPECT_GT(log[0].bytes, log[0].bodyBytes);
  EXPECT_EQ(log[1].status, 206);
  EXPECT_EQ(log[1].range, "bytes=100-199");
  EXPECT_EQ(log[1].bodyBytes, 100u);
  EXPECT_EQ(log[3].status, 404);
  EXPECT_EQ(log[0].cacheStatus, "");
}

TEST_F(StaticWebTest, TheCacheFetchesEachSliceOnceAndThenHits) {
  auto web = Start();
  ASSERT_TRUE(web->Started());
  RawHttp http(web->CachePort());
  // The first six bytes, 1048570 to 1048575, end the first slice; the other fourteen begin the
  // second.
  const std::string range = "Range: bytes=1048570-1048589\r\n";  // across two slices
  for (int i = 0; i < 2; ++i) {
    const auto part = http.Get("/release/" + kBlob, range);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, content.substr(1048570, 20));
  }
  const auto whole = http.Get("/release/" + kBlob);
  EXPECT_TRUE(whole.body == content);

  const auto log = web->CacheLog(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].cacheStatus, "MISS");
  EXPECT_EQ(log[1].cacheStatus, "HIT");
  EXPECT_EQ(log[1].range, "bytes=1048570-1048589");
  // Two slices for the range, then only the third for the whole.
  const auto origin = web->OriginLog(3);
  // The repeated range adds no origin request, and the whole adds only the slice the cache lacks.
  // That slice is asked for up to 3145727, past the end of the blob, and the origin sends the
  // 524411 bytes there are, so the three bodies add up to the content exactly once.
  ASSERT_EQ(origin.size(), 3u);
  EXPECT_EQ(origin[0].range, "bytes=0-1048575");
  EXPECT_EQ(origin[1].range, "bytes=1048576-2097151");
  EXPECT_EQ(origin[2].range, "bytes=2097152-3145727");
  EXPECT_EQ(test::BodyBytesSent(origin), content.size());
}

// The second of two equal requests tells the policies apart: no-cache sends it to the origin
// again, while max-age=300 lets the stored copy answer.
TEST_F(StaticWebTest, ThePointersCacheControlDecidesWhetherTheCacheKeepsIt) {
  const struct {
    std::string cacheControl;
    std::string second;
  } cases[] = {{"no-cache", "MISS"}, {"max-age=300", "HIT"}};
  for (const auto& c : cases) {
    auto web = Start({.currentCacheControl = c.cacheControl});
    ASSERT_TRUE(web->Started());
    RawHttp http(web->CachePort());
    EXPECT_EQ(http.Get("/release/current").Header("cache-control"), c.cacheControl);
    http.Get("/release/current");
    const auto log = web->CacheLog(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].cacheStatus, c.second) << c.cacheControl;
  }
}

// Three of the texts hold characters with a meaning in nginx's configuration: a semicolon ends a
// directive, a dollar sign starts a variable and a double quote closes a string. The remaining one
// has a ".." part in its path. The constructor must throw for all four.
TEST_F(StaticWebTest, TextThatWouldSteerItsConfigurationIsRefused) {
  EXPECT_THROW(StaticWeb(tree.Path(), {.basePath = "/a; root /;/"}), std::invalid_argument);
  EXPECT_THROW(StaticWeb(tree.Path(), {.basePath = "/../"}), std::invalid_argument);
  EXPECT_THROW(StaticWeb(tree.Path() + "$x", {}), std::invalid_argument);
  EXPECT_THROW(StaticWeb(tree.Path(), {.currentCacheControl = "x\"; return 200 \"y"}),
               std::invalid_argument);
}

class FaultHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.Write(kBlob, content);
    tree.Write("releases/r", "release");
  }
  std::string Blob() const { return "/release/" + kBlob; }

  TempDir tree;
  const std::string content = Content(300000);
  // Declared after tree, so it is built once the folder exists and is destroyed, with its threads
  // joined, before tree is.
  FaultHttpServer server{tree.Path()};
};

TEST_F(FaultHttpServerTest, WithoutAFaultItAnswersRangesRightOnOneConnection) {
  const std::string size = std::to_string(content.size());
  // Positions are inclusive and the last byte is 299999. An open end, or one past the last byte,
  // is cut to it; "-4" means the last four bytes; a start at 300000 cannot be met. Two ranges at
  // once get the whole content with 200.
  const struct {
    std::string range;
    int status;
    std::string contentRange;
    std::string body;
  } cases[] = {
      {"", 200, "", content},
      {"bytes=0-9", 206, "bytes 0-9/" + size, content.substr(0, 10)},
      {"bytes=299990-", 206, "bytes 299990-299999/" + size, content.substr(299990)},
      {"bytes=-4", 206, "bytes 299996-299999/" + size, content.substr(299996)},
      {"bytes=299999-400000", 206, "bytes 299999-299999/" + size, content.substr(299999)},
      {"bytes=300000-", 416, "bytes */" + size, ""},
      {"bytes=0-1,5-6", 200, "", content},
  };
  RawHttp http(server.Port());
  for (const auto& c : cases) {
    const auto reply = http.Get(Blob(), c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.Header("content-range"), c.contentRange) << c.range;
    EXPECT_TRUE(reply.body == c.body) << c.range;
  }
  EXPECT_EQ(http.Get("/release/blobs/missing").status, 404);
  // What follows the base begins with "..", which is refused even though the path would lead back
  // to a real file.
  EXPECT_EQ(http.Get("/release/../release/" + kBlob).status, 404);
  EXPECT_EQ(http.Get("/moved/" + kBlob, "Range: bytes=0-0\r\n").body, content.substr(0, 1));
  // The replies with 404 and 416 must leave the connection open too, or the client would have
  // needed another one.
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_EQ(server.Requests(), std::size(cases) + 3);
  EXPECT_EQ(server.Faulted(), 0u);
}

TEST_F(FaultHttpServerTest, ItsFaultsShowOnTheWire) {
  const std::string range = "Range: bytes=1000-200999\r\n";
  const std::string asked = content.substr(1000, 200000);
  {
    server.SetFault(HttpFault::WholeForRange);
    RawHttp http(server.Port());
    const auto reply = http.Get(Blob(), range);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == content);
  }
  {
    server.SetFault(HttpFault::Chunked);
    RawHttp http(server.Port());
    const auto reply = http.Get(Blob(), range);
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.Header("transfer-encoding"), "chunked");
    EXPECT_EQ(reply.Header("content-length"), "");
    EXPECT_NE(reply.body.find(";fixture="), std::string::npos);
    EXPECT_TRUE(test::Dechunk(reply.body) == asked);
  }
  {
    server.SetFault(HttpFault::WrongContentRange);
    RawHttp http(server.Port());
    const auto reply = http.Get(Blob(), range);
    // Both ends are moved up by the length asked for, 200000, while the body is still that of
    // 1000-200999.
    EXPECT_EQ(reply.Header("content-range"), "bytes 201000-400999/300000");
    EXPECT_TRUE(reply.body == asked);
  }
  {
    server.SetFault(FaultPlan(HttpFault::CutBody).ForFirst(1).CutAt(0.25));
    RawHttp http(server.Port());
    const auto cut = http.Get(Blob(), range);
    EXPECT_EQ(cut.Header("content-length"), "200000");
    EXPECT_FALSE(cut.complete);
    EXPECT_EQ(cut.body, asked.substr(0, 50000));
    // Only the first request: a rerun goes through.
    RawHttp again(server.Port());
    EXPECT_TRUE(again.Get(Blob(), range).body == asked);
  }
  {
    server.SetFault(FaultPlan(HttpFault::NotFound).OnPaths("releases/"));
    RawHttp http(server.Port());
    EXPECT_EQ(http.Get("/release/releases/r").status, 404);
    EXPECT_EQ(http.Get(Blob(), "Range: bytes=0-0\r\n").status, 206);
  }
  {
    server.SetFault(HttpFault::Redirect);
    RawHttp http(server.Port());
    EXPECT_EQ(http.Get(Blob()).Header("location"), server.OtherUrl() + kBlob);
  }
  // One for each block above: the rerun after the cut and the blob outside "releases/" were
  // answered rightly. Setting a new fault does not reset this total.
  EXPECT_EQ(server.Faulted(), 6u);
  const auto log = server.Log();
  // An entry is added after its reply was sent, so the last ones may still be on their way; hence
  // the size of the log is not compared.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().status, 200);
  EXPECT_TRUE(log.front().faulted);
  EXPECT_GT(server.BytesSent(), 3 * asked.size());
}

TEST_F(FaultHttpServerTest, SilentFaultsHoldTheConnectionUntilTheClientGoes) {
  server.SetFault(HttpFault::EndlessHeader);
  {
    RawHttp http(server.Port());
    http.SetReadTimeoutMs(300);
    // No blank line ever ends the head, so there is no status to report when the 300 ms are over.
    EXPECT_EQ(http.Get(Blob()).status, 0);
    EXPECT_EQ(http.Pending().rfind("HTTP/1.1 200 OK\r\nX-Slow-0: ", 0), 0u);
  }
  server.SetFault(HttpFault::StallMidBody);
  {
    RawHttp http(server.Port());
    http.SetReadTimeoutMs(300);
    const auto reply = http.Get(Blob());
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.complete);
    EXPECT_EQ(reply.body, content.substr(0, content.size() / 2));
    EXPECT_FALSE(http.PeerCloses());
  }
  // Each request is logged once its connection is done with: the client went.
  for (int i = 0; i < 1000 && server.Log().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.Log().size(), 2u);
}

}  // namespace
}  // namespace qv
