// quorvane-manifest DIR [--mode N] [--version TEXT] [signing options]: prints
// the manifest of a release folder, the same bytes quorvane-server answers a
// check with, signs it on the vendor's machine when asked to, and publishes
// it as a static tree for any web server.
#include <cstdio>
#include <string>
#include <vector>

#include "server/case_twins.h"
#include "server/manifest_options.h"
#include "server/option_reader.h"
#include "server/printable.h"
#include "server/program_help.h"
#include "server/publish_error.h"
#include "server/release.h"
#include "server/release_signing.h"
#include "server/static_tree.h"

int main(int argc, char** argv) {
  using namespace qv::server;
  ManifestOptions options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (HelpAsked(args)) return std::fputs(ManifestHelp(), stdout) < 0 ? 1 : 0;
  try {
    options = ParseManifestOptions(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quorvane-manifest: %s\n%s", e.what(), ManifestUsage());
    return 2;
  }
  try {
    const SigningSettings& signing = options.signing;
    // Only a server sends block indexes; a static tree serves the hashed ones.
    options.publish.blockIndexes = !signing.staticOut.empty();
    const auto release = Release::Build(options.publish);
    // Listed all the same: on Linux they are two files.
    for (const auto& [a, b] : CaseTwins(release->Entries()))
      std::fprintf(stderr,
                   "quorvane-manifest: warning: %s and %s differ only in letter case; a Windows "
                   "folder holds them as one file and refuses the release\n",
                   Printable(a, 4096).c_str(), Printable(b, 4096).c_str());
    if (!signing.keyFile.empty()) {
      const qv::SignatureEnvelope envelope = SignWithKeyFile(*release, signing);
      if (!signing.signatureOut.empty()) WriteEnvelope(envelope, signing.signatureOut);
      if (!signing.staticOut.empty()) {
        const StaticPublished published = PublishStaticTree(
            qv::RealFileSystem(), *release, qv::SerializeEnvelope(envelope), signing.staticOut);
        std::fprintf(
            stderr,
            "quorvane-manifest: %s now names release %s (objects written: %zu, kept: %zu)\n",
            signing.staticOut.c_str(), published.releaseHex.c_str(), published.written,
            published.kept);
      }
    }
    const std::string& text = release->Text();
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      std::fprintf(stderr, "quorvane-manifest: cannot write the manifest\n");
      return 1;
    }
  } catch (const qv::Exception& e) {
    std::fprintf(stderr, "quorvane-manifest: %s\n", e.what());
    return 1;
  }
  return 0;
}
