/*
 * Holds the help texts as string literals, together with the test for whether one was asked for.
 * Option names, ranges and defaults in them are plain text tied to no constant, so a change in how
 * an option behaves has to be carried over by hand. The mode, version, large-file and
 * name-encoding options are described for both the server and the manifest program, in different
 * words, and need both texts edited.
 */
#include "server/program_help.h"

#include <algorithm>

namespace qv::server {

// The adjacent literals join into one string at compile time, so each line carries its own newline
// and a missing one would run two lines together. The pointer refers to static storage: callers
// must neither free nor change it. The text already ends in a newline. What it says of
// --large-files has its counterpart in Walker::Add(), which refuses a bigger file unless the
// setting is on.
const char* ServerHelp() {
  return "Usage: quorvane-server --root DIR [OPTION]...\n"
         "Serves the release in DIR to updaters over TCP; SIGHUP publishes DIR again,\n"
         "SIGINT and SIGTERM stop the server.\n"
         "\n"
         "Options:\n"
         "  --root DIR               release folder, laid out like the host application's\n"
         "  --bind ADDRESS           IPv4 address to listen on (default 127.0.0.1)\n"
         "  --port PORT              TCP port (default 9000; 0 picks a free one)\n"
         "  --mode N                 manifest mode 0-9 (default 0; 1 needs --version)\n"
         "  --version TEXT           release version named in the manifest\n"
         "  --max-connections N      open connections at most (default 4096); when full,\n"
         "                           the oldest one without a whole request makes room\n"
         "  --max-per-address N      connections from one address that have not yet\n"
         "                           sent a whole request (default 64; 0: no cap)\n"
         "  --idle-timeout SECONDS   how long an idle updater keeps its connection\n"
         "                           (default 86400)\n"
         "  --request-timeout SECONDS  how long a connection may go without a whole\n"
         "                           request, from accept (default 30)\n"
         "  --send-timeout SECONDS   how long a reply may make no progress (default 300)\n"
         "  --threads N              event loops (default one per core)\n"
         "  --signature FILE         signed envelope of the release (quorvane-manifest)\n"
         "  --key FILE               vendor key file to check the signature with\n"
         "  --large-files            list files of 2 GiB and more; an updater without\n"
         "                           range requests fails its whole check on such a\n"
         "                           manifest, so only where every updater has them\n"
         "  --name-encoding E        UTF-8 (default): names as on disk; CP936: in code\n"
         "                           page 936 (GBK), for updaters on Chinese Windows;\n"
         "                           requests name files in the same bytes\n"
         "  --quiet                  log nothing but start, stop and failures\n"
         "  --help                   print this text and exit\n";
}

// Several lines restate rules kept elsewhere and must stay in step with them. The range 1K to 4M
// is the one Release::Build() reports for a signed block size, and the raising for large files
// happens in BlockSizeToSign(). Formats 1 and 2 are the two that SignRelease() accepts. Days are
// counted from the moment of signing in SignWithKeyFile(), so 30 days are 2592000 seconds.
const char* ManifestHelp() {
  return "Usage: quorvane-manifest DIR [OPTION]...\n"
         "Prints the manifest of the release in DIR, the same bytes quorvane-server\n"
         "answers a check with; with a signing key, also writes its signature envelope.\n"
         "\n"
         "Options:\n"
         "  --mode N                 manifest mode 0-9 (default 0; 1 needs --version)\n"
         "  --version TEXT           release version named in the manifest\n"
         "  --large-files            list files of 2 GiB and more, which only updaters\n"
         "                           with range requests can read\n"
         "  --name-encoding E        UTF-8 (default): names as on disk; CP936: in code\n"
         "                           page 936 (GBK), in the manifest, the signature and\n"
         "                           the static tree alike; a name without such a form\n"
         "                           is refused\n"
         "  --sign-key KEYFILE       secret key made by quorvane-keygen\n"
         "  --sequence N             release sequence; must grow with every release\n"
         "  --valid-days D           days until the signature expires (default 30)\n"
         "  --signature-out FILE     where the signature envelope is written\n"
         "  --static-out OUT         publish the signed release as a static tree in OUT\n"
         "                           for any web server (format 2; see\n"
         "                           docs/static_releases.md): objects first, then\n"
         "                           OUT/current; --signature-out is then optional\n"
         "  --envelope-format F      2 (default): each file's size and the root of its\n"
         "                           blocks' SHA-256; 1: each file's BLAKE2b-256\n"
         "  --block-size N           format 2: sign every file in blocks of N bytes (a\n"
         "                           power of two, 1K to 4M; K and M suffixes taken),\n"
         "                           raised for a large file to the smallest its size\n"
         "                           allows (default: the server's index block size)\n"
         "  --help                   print this text and exit\n";
}

// KEYFILE and --product stand outside brackets in the usage line, the customary sign of arguments
// that must be given. The product matters beyond key making: SignRelease() copies the one held in
// the key into each envelope it signs.
const char* KeygenHelp() {
  return "Usage: quorvane-keygen KEYFILE --product NAME\n"
         "Writes a new secret signing key to KEYFILE (mode 0600) and UpgradeKey.pub\n"
         "beside it, for the host application's folder. Overwrites neither.\n"
         "\n"
         "Options:\n"
         "  --product NAME           product the key signs releases of\n"
         "  --help                   print this text and exit\n";
}

// Compares whole arguments at any position, without regard to what stands before them: "--root
// --help" counts as asking for help although a folder was due there, while "--help=1" does not. An
// empty list gives false. It needs no OptionReader, so it can be called before parsing, which may
// throw UsageError over some other argument.
bool HelpAsked(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--help") != args.end();
}

}  // namespace qv::server
