// The text of a ranges request, as a client may send anything at all: the
// parse stays within the text and gives back exactly what it was made of, and
// the server answers with bytes of the listed file only, or a refusal.
#include <string>

#include "common/wire.h"
#include "fuzz_support.h"
#include "server/dispatcher.h"
#include "server/release_store.h"
#include "server/session.h"
#include "server/update_commands.h"

namespace {

// The store is built on the first call and shared by every later input, so the folder is written
// and published once per process. CheckReply relies on these contents: "a.dll" has 10 bytes and
// "empty" has none.
const qv::server::ReleaseStore& Store() {
  static const qv::server::ReleaseStore store = [] {
    const std::string root = qv::fuzz::MakeFolder("qvfuzz-ranges");
    qv::fuzz::WriteFile(root + "a.dll", "0123456789");
    qv::fuzz::WriteFile(root + "empty", "");
    qv::server::PublishSettings settings;
    settings.root = root;
    settings.threads = 1;
    return qv::server::ReleaseStore(settings);
  }();
  return store;
}

void CheckParse(std::string_view text) {
  const auto parsed = qv::wire::ParseRangesRequest(text);
  if (!parsed) {
    // A refusal is right only if the 4-byte count is cut short or claims more 16-byte ranges than
    // fit: 20 bytes with a count of 2 leave 16 / 16 = 1 < 2. The size test comes first, as the
    // subtraction would wrap and the read would overrun on a shorter text.
    QV_FUZZ_ASSERT(text.size() < 4 || (text.size() - 4) / 16 < qv::wire::ReadBE32(text.data()));
    return;
  }
  const std::string_view name = parsed->name;
  QV_FUZZ_ASSERT(name.data() >= text.data());
  QV_FUZZ_ASSERT(name.data() + name.size() == text.data() + text.size());
  // Two ranges and "a.dll" make 4 + 32 + 5 = 41 bytes, with nothing left over.
  QV_FUZZ_ASSERT(4 + 16 * parsed->ranges.size() + name.size() == text.size());
  QV_FUZZ_ASSERT(qv::wire::RangesRequestText(parsed->ranges, name) == text);
}

void CheckReply(std::string_view text) {
  static const qv::server::Dispatcher dispatcher = [] {
    qv::server::Dispatcher d;
    qv::server::AddUpdateCommands(d, Store());
    return d;
  }();
  qv::server::Session session;
  const qv::server::Reply reply = dispatcher.Dispatch(session, qv::cmdGetRanges, text);
  QV_FUZZ_ASSERT(reply.closeReason.empty());
  QV_FUZZ_ASSERT(!reply.head.empty());
  if (reply.head[0] != static_cast<char>(qv::wire::kFileOk)) {
    QV_FUZZ_ASSERT(reply.head[0] == static_cast<char>(qv::wire::kRefused));
    // A refusal must hold no open file: the body's handle stays negative.
    QV_FUZZ_ASSERT(reply.pieces.empty() && reply.body.Get() < 0);
    return;
  }
  const auto parsed = qv::wire::ParseRangesRequest(text);
  QV_FUZZ_ASSERT(parsed && (parsed->name == "a.dll" || parsed->name == "empty"));
  const int64_t fileSize = parsed->name == "a.dll" ? 10 : 0;
  // The file must be open even when it is empty or no range was asked for.
  QV_FUZZ_ASSERT(reply.body.Get() >= 0);
  QV_FUZZ_ASSERT(reply.pieces.size() == parsed->ranges.size());
  uint64_t total = 0;
  for (size_t i = 0; i < reply.pieces.size(); ++i) {
    const qv::server::BodyPiece& p = reply.pieces[i];
    QV_FUZZ_ASSERT(static_cast<uint64_t>(p.offset) == parsed->ranges[i].offset);
    QV_FUZZ_ASSERT(static_cast<uint64_t>(p.length) == parsed->ranges[i].length);
    // Subtracting the length, already known not to be negative, avoids the overflow that offset +
    // length could hit. In "a.dll", offset 8 with length 2 passes (8 <= 8) and length 3 fails (8
    // <= 7).
    QV_FUZZ_ASSERT(p.offset >= 0 && p.length >= 0 && p.offset <= fileSize - p.length);
    total += static_cast<uint64_t>(p.length);
  }
  // Overlapping ranges count each time: 0 to 10 asked for twice gives a total of 20.
  QV_FUZZ_ASSERT(reply.head == qv::wire::RangesReplyHead(fileSize, total));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckParse(text);
  CheckReply(text);
  return 0;
}
