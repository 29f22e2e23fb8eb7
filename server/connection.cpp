#include "server/connection.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include "common/wire.h"
#include "platform/errors.h"
#include "platform/format.h"

namespace qv::server {
namespace {

// Bytes taken from the socket per read.
constexpr size_t kReadChunk = 16384;
// Body bytes sent per turn, so one fast reader cannot hold the loop.
constexpr int64_t kSendTurn = 1 << 20;

// Offsets of files of 2 GiB and more reach sendfile whole.
static_assert(sizeof(off_t) == 8);

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

std::string DurationText(std::chrono::milliseconds d) {
  const auto ms = static_cast<long long>(d.count());
  return ms % 1000 == 0 ? Format("%lld s", ms / 1000) : Format("%lld ms", ms);
}

}  // namespace

Connection::Connection(UniqueFd fd, std::string peer, const ConnectionLimits& limits,
                       const Dispatcher& dispatcher, ConnectionLedger& ledger, uint64_t id,
                       Clock::time_point now)
    : fd_(std::move(fd)),
      peer_(std::move(peer)),
      limits_(limits),
      dispatcher_(dispatcher),
      ledger_(ledger),
      id_(id),
      accepted_(now),
      frameStarted_(now),
      lastActivity_(now) {}

Connection::Want Connection::Fail(std::string reason) {
  closeReason_ = std::move(reason);
  return Want::kClose;
}

Connection::Want Connection::OnReadable(Clock::time_point now) {
  if (sending_) return Want::kWrite;
  // One scratch buffer per loop thread: a connection keeps only the bytes of
  // a frame not yet complete, mostly none.
  thread_local char scratch[kReadChunk];
  ssize_t got;
  do {
    got = ::recv(fd_.Get(), scratch, sizeof scratch, 0);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return Fail(in_.empty() ? "closed by peer" : "closed by peer mid-request");
  if (got < 0) {
    if (WouldBlock(errno)) return Want::kRead;
    return Fail("receive failed: " + SysErrorMessage(errno));
  }
  MarkBusy();
  // The half-sent clock runs from a frame's first byte, not its latest one.
  if (in_.empty()) frameStarted_ = now;
  in_.append(scratch, static_cast<size_t>(got));
  lastActivity_ = now;
  return Advance(now);
}

Connection::Want Connection::OnWritable(Clock::time_point now) {
  if (!sending_) return Want::kRead;
  return Advance(now);
}

Connection::Want Connection::Advance(Clock::time_point now) {
  for (;;) {
    if (sending_) {
      const Sent sent = Send(now);
      if (sent == Sent::kBlocked) return Want::kWrite;
      if (sent == Sent::kFailed) return Want::kClose;
      reply_ = Reply();  // closes the body file
      sending_ = false;
      lastActivity_ = now;
      frameStarted_ = now;  // a frame already buffered starts its clock now
    }
    const wire::Frame frame = wire::ParseFrame(in_, limits_.maxFrameLength);
    if (frame.status == wire::Frame::kBadLength)
      return Fail(Format("request length %zu out of bounds", frame.size));
    if (frame.status == wire::Frame::kNeedMore) {
      if (in_.empty()) {
        std::string().swap(in_);  // a long name's buffer goes with it
        MarkIdle(now);
      }
      return Want::kRead;
    }
    // Evicted a moment ago by another loop: the socket is shut down already.
    if (requests_++ == 0 && !ledger_.Served(id_)) return Fail(kEvictedReason);
    reply_ = dispatcher_.Dispatch(session_, frame.command, frame.text);
    in_.erase(0, frame.size);
    if (!reply_.closeReason.empty()) return Fail(reply_.closeReason);
    if (!reply_.note.empty()) notes_.push_back(std::move(reply_.note));
    // Empty pieces send nothing; dropping them keeps "a body follows" true
    // only while one does.
    std::erase_if(reply_.pieces, [](const BodyPiece& p) { return p.length == 0; });
    sending_ = true;
    headSent_ = sharedSent_ = 0;
    piece_ = 0;
    pieceSent_ = 0;
  }
}

Connection::Sent Connection::Send(Clock::time_point now) {
  const bool bodyFollows = !reply_.pieces.empty();
  const Sent head = SendHead(bodyFollows, now);
  if (head != Sent::kDone) return head;
  return bodyFollows ? SendBody(now) : Sent::kDone;
}

// Our own bytes and the shared ones in one call; MSG_MORE lets a body's first
// segment carry the head.
Connection::Sent Connection::SendHead(bool more, Clock::time_point now) {
  const std::string& head = reply_.head;
  const std::string_view shared = reply_.shared;
  while (headSent_ < head.size() || sharedSent_ < shared.size()) {
    iovec iov[2];
    int n = 0;
    if (headSent_ < head.size())
      iov[n++] = {const_cast<char*>(head.data()) + headSent_, head.size() - headSent_};
    if (sharedSent_ < shared.size())
      iov[n++] = {const_cast<char*>(shared.data()) + sharedSent_, shared.size() - sharedSent_};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(n);
    const ssize_t sent = ::sendmsg(fd_.Get(), &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (WouldBlock(errno)) return Sent::kBlocked;
      Fail("send failed: " + SysErrorMessage(errno));
      return Sent::kFailed;
    }
    size_t left = static_cast<size_t>(sent);
    bytesSent_ += left;
    const size_t fromHead = std::min(left, head.size() - headSent_);
    headSent_ += fromHead;
    sharedSent_ += left - fromHead;
    lastActivity_ = now;
  }
  return Sent::kDone;
}

// Straight from the page cache to the socket; a reader that stops reading
// only ever costs the socket's own buffer.
Connection::Sent Connection::SendBody(Clock::time_point now) {
  int64_t turn = kSendTurn;
  while (piece_ < reply_.pieces.size()) {
    const BodyPiece& piece = reply_.pieces[piece_];
    if (pieceSent_ == piece.length) {
      ++piece_;
      pieceSent_ = 0;
      continue;
    }
    if (turn <= 0) return Sent::kBlocked;  // the loop comes back while writable
    off_t offset = static_cast<off_t>(piece.offset + pieceSent_);
    const size_t want = static_cast<size_t>(std::min(piece.length - pieceSent_, turn));
    const ssize_t sent = ::sendfile(fd_.Get(), reply_.body.Get(), &offset, want);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (WouldBlock(errno)) return Sent::kBlocked;
      Fail("send failed: " + SysErrorMessage(errno));
      return Sent::kFailed;
    }
    // The promised size cannot be kept: ending the connection is the only
    // signal the updater gets instead of waiting for bytes that never come.
    if (sent == 0) {
      Fail("file shrank while being sent");
      return Sent::kFailed;
    }
    pieceSent_ += sent;
    bytesSent_ += static_cast<uint64_t>(sent);
    turn -= sent;
    lastActivity_ = now;
  }
  return Sent::kDone;
}

void Connection::MarkIdle(Clock::time_point now) {
  if (idle_ || !Spoke()) return;
  idle_ = true;
  ledger_.Idle(id_, now);
}

void Connection::MarkBusy() {
  if (!idle_) return;
  idle_ = false;
  ledger_.Busy(id_);
}

Clock::time_point Connection::Deadline(std::chrono::milliseconds idleTimeout) const {
  if (sending_) return lastActivity_ + limits_.sendTimeout;
  // From accept, not from a first byte: a silent socket never sends one.
  if (!Spoke()) return accepted_ + limits_.requestTimeout;
  if (!in_.empty()) return frameStarted_ + limits_.requestTimeout;
  return lastActivity_ + idleTimeout;
}

std::string Connection::ExpiryReason(std::chrono::milliseconds idleTimeout) const {
  if (sending_) return "reply made no progress for " + DurationText(limits_.sendTimeout);
  if (!Spoke())
    return "no request within " + DurationText(limits_.requestTimeout) + " of connecting";
  if (!in_.empty()) return "request half-sent for " + DurationText(limits_.requestTimeout);
  return "idle for " + DurationText(idleTimeout);
}

}  // namespace qv::server
