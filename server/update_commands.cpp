#include "server/update_commands.h"

#include <cstdint>
#include <optional>

#include "common/wire.h"
#include "platform/format.h"
#include "server/listed_file.h"
#include "server/printable.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv::server {
namespace {

Reply Check(const ReleaseStore& store, Session& session) {
  Reply reply;
  session.answered = store.Current();
  reply.shared = session.answered->CheckReply();
  reply.owner = session.answered;
  return reply;
}

// A refusal for the updater's user, with what the log says of it.
Reply Refuse(const std::string& why, std::string note) {
  Reply reply;
  reply.head = wire::RefusalBytes(why);
  reply.note = std::move(note);
  return reply;
}

Reply RefuseFile(std::string_view name, const std::string& why) {
  return Refuse(why, "get \"" + Printable(name) + "\" refused: " + why);
}

// The release this client checked, or the current one when it has not.
std::shared_ptr<const Release> ReleaseFor(const ReleaseStore& store, const Session& session) {
  return session.answered ? session.answered : store.Current();
}

// The name is only ever a key into the manifest; it never reaches a path.
Reply GetFile(const ReleaseStore& store, Session& session, std::string_view name) {
  const std::shared_ptr<const Release> release = ReleaseFor(store, session);
  const ReleaseEntry* entry = release->Find(name);
  if (entry == nullptr) return RefuseFile(name, "no such file");
  if (entry->stamp.size > wire::kMaxPlainSize) return RefuseFile(name, kFileTooLarge);
  Reply reply;
  const std::string refusal = OpenListedFile(*entry, reply.body);
  if (!refusal.empty()) return RefuseFile(name, refusal);
  reply.head = wire::FileReplyHead(static_cast<uint32_t>(entry->stamp.size));
  reply.pieces = {{0, entry->stamp.size}};
  return reply;
}

Reply RefuseRanges(std::string_view name, const std::string& why) {
  return Refuse(why, "ranges of \"" + Printable(name) + "\" refused: " + why);
}

// Checked against the listed size before the file is opened; the open then
// makes sure the file on disk still has that size.
Reply GetRanges(const ReleaseStore& store, Session& session, std::string_view text) {
  const std::optional<wire::RangesRequest> request = wire::ParseRangesRequest(text);
  if (!request)
    return Refuse("bad range request", "ranges refused: the text is shorter than its count");
  const std::string_view name = request->name;
  if (request->ranges.empty()) return RefuseRanges(name, "no ranges asked for");
  if (request->ranges.size() > wire::kMaxRanges)
    return RefuseRanges(name, Format("more than %u ranges in one request", wire::kMaxRanges));
  const std::shared_ptr<const Release> release = ReleaseFor(store, session);
  const ReleaseEntry* entry = release->Find(name);
  if (entry == nullptr) return RefuseRanges(name, "no such file");
  const uint64_t size = static_cast<uint64_t>(entry->stamp.size);
  Reply reply;
  reply.pieces.reserve(request->ranges.size());
  uint64_t total = 0;
  for (const wire::ByteRange& r : request->ranges) {
    // Written so that no sum can wrap, whatever the client sends.
    if (r.offset > size || r.length > size - r.offset)
      return RefuseRanges(name, "range outside the file");
    if (r.length > static_cast<uint64_t>(INT64_MAX) - total)
      return RefuseRanges(name, "ranges add up to more than one reply carries");
    total += r.length;
    reply.pieces.push_back({static_cast<int64_t>(r.offset), static_cast<int64_t>(r.length)});
  }
  const std::string refusal = OpenListedFile(*entry, reply.body);
  if (!refusal.empty()) return RefuseRanges(name, refusal);
  reply.head = wire::RangesReplyHead(size, total);
  return reply;
}

// The envelope of the release this client's manifest came from, so a
// republish between its check and this request never mixes two releases.
Reply Signature(const ReleaseStore& store, Session& session) {
  const std::shared_ptr<const Release> release = ReleaseFor(store, session);
  if (release->SignatureReply().empty())
    return Refuse("release not signed", "signature refused: release not signed");
  Reply reply;
  reply.shared = release->SignatureReply();
  reply.owner = release;
  return reply;
}

Reply RefuseIndex(std::string_view name, const std::string& why) {
  return Refuse(why, "block index of \"" + Printable(name) + "\" refused: " + why);
}

// Sent only while the file matches its stamp: the blocks asked for next by
// range must come from the file this index describes.
Reply SendIndex(const std::shared_ptr<const Release>& release, const ReleaseEntry& entry,
                const std::string& bytes, Reply (*refuse)(std::string_view, const std::string&)) {
  UniqueFd file;
  const std::string refusal = OpenListedFile(entry, file);
  if (!refusal.empty()) return refuse(entry.name, refusal);
  Reply reply;
  reply.shared = bytes;
  reply.owner = release;
  return reply;
}

Reply GetBlockIndex(const ReleaseStore& store, Session& session, std::string_view name) {
  const std::shared_ptr<const Release> release = ReleaseFor(store, session);
  const ReleaseEntry* entry = release->Find(name);
  if (entry == nullptr) return RefuseIndex(name, "no such file");
  if (!entry->blockIndex || entry->blockIndex->reply.empty())
    return RefuseIndex(name, "no block index for this file");
  return SendIndex(release, *entry, entry->blockIndex->reply, RefuseIndex);
}

Reply RefuseHashes(std::string_view name, const std::string& why) {
  return Refuse(why, "block hashes of \"" + Printable(name) + "\" refused: " + why);
}

// Only a release signed in format 2 has them: their root is what it signs.
Reply GetBlockHashes(const ReleaseStore& store, Session& session, std::string_view name) {
  const std::shared_ptr<const Release> release = ReleaseFor(store, session);
  const ReleaseEntry* entry = release->Find(name);
  if (entry == nullptr) return RefuseHashes(name, "no such file");
  if (!entry->blockIndex || entry->blockIndex->hashedReply.empty())
    return RefuseHashes(name, "no block hashes for this file");
  return SendIndex(release, *entry, entry->blockIndex->hashedReply, RefuseHashes);
}

// The one list of extensions: a new one is one more name here. Block hashes
// only for a release signed in format 2, so an unsigned folder's list stays
// what it always was.
Reply Extensions(const ReleaseStore& store, const Session& session) {
  static const std::string plain =
      wire::ExtensionsReplyBytes({wire::kRangeExtension, wire::kBlockExtension});
  static const std::string hashed = wire::ExtensionsReplyBytes(
      {wire::kRangeExtension, wire::kBlockExtension, wire::kBlockHashExtension});
  Reply reply;
  const std::shared_ptr<const Release> release = ReleaseFor(store, session);
  const bool hashes = !release->SignatureReply().empty() && release->SigningFormat() == 2;
  reply.shared = hashes ? hashed : plain;
  return reply;
}

}  // namespace

void AddUpdateCommands(Dispatcher& dispatcher, const ReleaseStore& store) {
  dispatcher.On(cmdCheck, [&store](Session& s, std::string_view) { return Check(store, s); });
  dispatcher.On(cmdGetFile,
                [&store](Session& s, std::string_view text) { return GetFile(store, s, text); });
  dispatcher.On(cmdSignature,
                [&store](Session& s, std::string_view) { return Signature(store, s); });
  dispatcher.On(cmdExtensions,
                [&store](Session& s, std::string_view) { return Extensions(store, s); });
  dispatcher.On(cmdGetRanges,
                [&store](Session& s, std::string_view text) { return GetRanges(store, s, text); });
  dispatcher.On(cmdBlockIndex, [&store](Session& s, std::string_view text) {
    return GetBlockIndex(store, s, text);
  });
  dispatcher.On(cmdBlockHashes, [&store](Session& s, std::string_view text) {
    return GetBlockHashes(store, s, text);
  });
}

}  // namespace qv::server
