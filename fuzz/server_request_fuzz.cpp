// The server's request framing and dispatch: whatever bytes a client sends,
// frames are cut exactly by their length, and no reply ever carries a body
// for a name the manifest does not list, nor bytes outside that file.
#include <string>

#include "common/wire.h"
#include "fuzz_support.h"
#include "server/dispatcher.h"
#include "server/release_store.h"
#include "server/session.h"
#include "server/update_commands.h"

namespace {

// The leading 1 is the command byte, which a frame's length counts along with its text.
constexpr uint32_t kMaxLength = 1 + 32768 + qv::wire::kMaxRangesOverhead;

// The dispatcher and the checks below use this same store, so a reply is compared with the entry
// it was served from.
qv::server::ReleaseStore& Store() {
  static qv::server::ReleaseStore store = [] {
    const std::string root = qv::fuzz::MakeFolder("qvfuzz-server");
    qv::fuzz::WriteFile(root + "a.dll", "hello");
    qv::fuzz::WriteFile(root + "sub/b.dat", "0123456789");
    qv::server::PublishSettings settings;
    settings.root = root;
    settings.threads = 1;
    return qv::server::ReleaseStore(settings);
  }();
  return store;
}

// Needs at least 4 bytes. Each goes through uint8_t first, since a signed char from 0x80 up would
// otherwise spread its sign over the higher bits. The bytes 00 00 01 02 give 258.
uint32_t LengthAt(const std::string_view bytes) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[3]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qv::server::Dispatcher dispatcher = [] {
    qv::server::Dispatcher d;
    qv::server::AddUpdateCommands(d, Store());
    return d;
  }();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // One session serves all frames of an input, so whatever an early command leaves in it is there
  // for the later ones.
  qv::server::Session session;
  for (int frames = 0; frames < 64; ++frames) {
    const qv::wire::Frame frame = qv::wire::ParseFrame(rest, kMaxLength);
    // This test must come before LengthAt, which reads four bytes unchecked.
    if (rest.size() < 4) {
      QV_FUZZ_ASSERT(frame.status == qv::wire::Frame::kNeedMore);
      break;
    }
    const uint32_t length = LengthAt(rest);
    // A bad length is reported before the frame's bytes are counted, so an oversized one is not
    // answered with a request for more.
    if (length == 0 || length > kMaxLength) {
      QV_FUZZ_ASSERT(frame.status == qv::wire::Frame::kBadLength);
      break;
    }
    if (rest.size() - 4 < length) {
      QV_FUZZ_ASSERT(frame.status == qv::wire::Frame::kNeedMore);
      break;
    }
    QV_FUZZ_ASSERT(frame.status == qv::wire::Frame::kComplete);
    // The smallest frame has length 1: 5 bytes in all, a command with an empty text, for which
    // substr(5, 0) is still in range.
    QV_FUZZ_ASSERT(frame.size == 4 + static_cast<size_t>(length));
    QV_FUZZ_ASSERT(frame.command == static_cast<uint8_t>(rest[4]));
    QV_FUZZ_ASSERT(frame.text == rest.substr(5, length - 1));
    const qv::server::Reply reply = dispatcher.Dispatch(session, frame.command, frame.text);
    // Replies without a file body, refusals among them, need no further check here.
    if (!reply.pieces.empty() || reply.body.Get() >= 0) {
      QV_FUZZ_ASSERT(frame.command == qv::cmdGetFile || frame.command == qv::cmdGetRanges);
      const std::string_view name = frame.command == qv::cmdGetFile
                                        ? frame.text
                                        : qv::wire::ParseRangesRequest(frame.text)->name;
      const qv::server::ReleaseEntry* entry = Store().Current()->Find(name);
      QV_FUZZ_ASSERT(entry != nullptr);
      if (frame.command == qv::cmdGetFile) {
        // A whole file is one piece from 0 to its published size, {0, 5} for "a.dll".
        QV_FUZZ_ASSERT(reply.pieces.size() == 1);
        QV_FUZZ_ASSERT(reply.pieces[0] == (qv::server::BodyPiece{0, entry->stamp.size}));
      } else {
        QV_FUZZ_ASSERT(reply.head.size() == 1 + qv::wire::kRangesReplyHeadSize);
        // After the head's first byte come two big-endian 64-bit numbers: the file's size at 1 and
        // the sum of the piece lengths at 9.
        QV_FUZZ_ASSERT(qv::wire::ReadBE64(reply.head.data() + 1) ==
                       static_cast<uint64_t>(entry->stamp.size));
        uint64_t total = 0;
        for (const qv::server::BodyPiece& p : reply.pieces) {
          QV_FUZZ_ASSERT(p.offset >= 0 && p.length >= 0);
          QV_FUZZ_ASSERT(p.offset <= entry->stamp.size - p.length);
          total += static_cast<uint64_t>(p.length);
        }
        QV_FUZZ_ASSERT(qv::wire::ReadBE64(reply.head.data() + 9) == total);
      }
    }
    // A complete frame has at least 5 bytes, so each round moves forward.
    rest.remove_prefix(frame.size);
  }
  return 0;
}
