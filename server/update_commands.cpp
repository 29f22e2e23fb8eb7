#include "server/update_commands.h"

#include "server/listed_file.h"
#include "server/printable.h"
#include "common/wire.h"
#include "upgrade/quorvane_upgrade.h"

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
  Reply reply;
  const std::string refusal = OpenListedFile(*entry, reply.body);
  if (!refusal.empty()) return RefuseFile(name, refusal);
  reply.head = wire::FileReplyHead(static_cast<uint32_t>(entry->stamp.size));
  reply.bodySize = entry->stamp.size;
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

}  // namespace

void AddUpdateCommands(Dispatcher& dispatcher, const ReleaseStore& store) {
  dispatcher.On(cmdCheck, [&store](Session& s, std::string_view) { return Check(store, s); });
  dispatcher.On(cmdGetFile,
                [&store](Session& s, std::string_view text) { return GetFile(store, s, text); });
  dispatcher.On(cmdSignature,
                [&store](Session& s, std::string_view) { return Signature(store, s); });
}

}  // namespace qv::server
