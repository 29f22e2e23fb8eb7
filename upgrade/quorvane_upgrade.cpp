/*
 * Runs the check exchange of an update: connect, send one framed command, read a status byte and a
 * block, then hand the block to ParseManifest. A failed connect, a failed send or a refusal gives
 * false with ErrorText set, while an exception from reading the reply or parsing it reaches the
 * caller.
 */
#include "upgrade/quorvane_upgrade.h"

#include "platform/errors.h"
#include "platform/format.h"
#include "upgrade/chunk_hasher.h"
#include "upgrade/version_file.h"

namespace qv {

std::string AppPath;

TQuorvaneUpgrade::TQuorvaneUpgrade(const std::string& host, int32_t port,
                                   const std::string& appPath)
    : appPath_(appPath) {
  Status = 1;
  VersionFileName = appPath_ + "AppVersion";
  LocalVersion = ReadVersionFile(VersionFileName);
  Host = host;
  Port = port;
  Client = std::make_unique<TcpClient>();
}

TQuorvaneUpgrade::~TQuorvaneUpgrade() {
  if (Started() && !Finished()) Client->Disconnect();
  WaitFor();
}

bool TQuorvaneUpgrade::SendRequest(uint8_t command, const std::string& text) {
  try {
    RequestBuffer.clear();
    RequestBuffer += static_cast<char>(command);
    RequestBuffer += text;
    Client->WriteFramed(RequestBuffer);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TQuorvaneUpgrade::CheckForUpdates() {
  Client->Host = Host;
  Client->Port = Port;
  // Seconds become milliseconds, so 60 gives 60000; a negative setting counts as 0.
  Client->ReadTimeout = ReadTimeout > 0 ? ReadTimeout * 1000 : 0;
  try {
    if (!Client->Connected()) Client->Connect();
  } catch (const std::exception&) {
    // The message below says it all.
  }
  // The connection's state decides here, since the exception from Connect was swallowed above.
  if (!Client->Connected()) {
    ErrorText = Format("连接到服务器失败 %s:%d.", Host.c_str(), Port);
    return false;
  }
  if (!SendRequest(cmdCheck, {})) {
    ErrorText = "网络错误!";
    return false;
  }
  // Status and block are both read before the status is judged, because a refusal carries its text
  // in the block.
  const uint8_t status = Client->ReadByte();
  std::string block;
  Client->ReadBlock(block);
  // The block's last byte is a terminator the server adds; it is no text.
  if (!block.empty()) block.pop_back();
  if (status != 0) {
    ErrorText = block;
    return false;
  }
  ParseManifest(block);
  return true;
}

std::string LocalPathOf(const std::string& folder, const std::string& fileName) {
  std::string path = folder + fileName;
  // Starting past folder leaves its own backslashes alone: "a\b/" with "x\y" gives "a\b/x/y".
  for (size_t i = folder.size(); i < path.size(); ++i)
    if (path[i] == '\\') path[i] = '/';
  return path;
}

}  // namespace qv
