/*
 * Makes and reads back the file that holds a release signing key. Its first line is the product
 * name and its second the secret in Base64, so CreateVendorKey refuses a name with a line break,
 * which LoadVendorKey could not read back. Creation writes the secret file first, then the public
 * key file in the same folder. The secret file holds no public key: PublicHalf works it out from
 * the secret on each call.
 */
#include "server/vendor_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/input_file.h"
#include "platform/paths.h"
#include "platform/text_lines.h"
#include "server/printable.h"
#include "server/publish_error.h"
#include "upgrade/crypto/crypto.h"

namespace qv::server {
namespace {

// Creates path with exactly mode and content; fails when it exists.
void WriteNewFile(const std::string& path, const std::string& content, mode_t mode) {
  // O_EXCL makes the existence test and the creation one step, so the unlink below can only follow
  // a file created here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0)
    throw PublishError(Printable(path) + ": " +
                       (errno == EEXIST ? std::string("exists already; not overwritten")
                                        : SysErrorMessage(errno)));
  // The umask can take bits off the mode given to open, so fchmod sets it exactly, before any
  // content is written. A short write counts as a failure.
  const bool ok = ::fchmod(fd, mode) == 0 && ::write(fd, content.data(), content.size()) ==
                                                 static_cast<ssize_t>(content.size());
  const int err = errno;
  if (::close(fd) != 0 || !ok) {
    ::unlink(path.c_str());
    throw PublishError(Printable(path) + ": " + SysErrorMessage(err));
  }
}

}  // namespace

PublicKey VendorKey::PublicHalf() const { return Ed25519PublicOf(secret); }

VendorKey CreateVendorKey(const std::string& path, const std::string& product) {
  if (!CryptoReady()) throw PublishError("the crypto library cannot start");
  if (product.empty() || product.size() > 65535 ||
      product.find_first_of("\r\n") != std::string::npos)
    throw PublishError("the product name must be one line of 1 to 65535 bytes");
  const Ed25519KeyPair pair = Ed25519NewKeyPair();
  VendorKey key;
  key.product = product;
  key.secret = pair.Secret;
  const PublicKey& pub = pair.Public;
  const std::string pubPath = FolderOf(path) + kKeyFileName;
  // Tested before anything is written, so a refusal here leaves no secret key file behind.
  if (::access(pubPath.c_str(), F_OK) == 0)
    throw PublishError(Printable(pubPath) +
                       ": exists already; for a key change add the new key's line to it by hand");
  WriteNewFile(path, product + "\n" + ToBase64(key.secret.data(), key.secret.size()) + "\n", 0600);
  WriteNewFile(pubPath, FormatTrustAnchor({product, {pub}}), 0644);
  return key;
}

VendorKey LoadVendorKey(const std::string& path) {
  InputFile file;
  std::string text;
  if (!file.Open(path) || !file.ReadRest(text, 1 << 16))
    throw PublishError(Printable(path) + ": cannot be read");
  const std::vector<std::string> lines = SplitLines(text);
  VendorKey key;
  if (lines.size() < 2 || lines[0].empty() ||
      !FromBase64(lines[1], key.secret.data(), key.secret.size()))
    throw PublishError(Printable(path) + ": no signing key (made by quorvane-keygen) in it");
  key.product = lines[0];
  return key;
}

}  // namespace qv::server
