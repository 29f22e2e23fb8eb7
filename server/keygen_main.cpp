// quorvane-keygen KEYFILE --product NAME: makes the vendor's signing key,
// kept offline, and the UpgradeKey.pub to ship with the host application.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "server/option_reader.h"
#include "server/program_help.h"
#include "server/publish_error.h"
#include "server/vendor_key.h"

namespace {

const char* Usage() {
  return "usage: quorvane-keygen KEYFILE --product NAME\n"
         "Writes a new secret signing key to KEYFILE (mode 0600) and UpgradeKey.pub\n"
         "beside it, for the host application's folder. Overwrites neither.\n";
}

}  // namespace

// Exit codes: 2 for a bad command line, 1 when making the key or printing the help fails, 0
// otherwise. Parsing finishes before CreateVendorKey runs, so a usage error leaves no files
// behind.
int main(int argc, char** argv) {
  using namespace qv::server;
  std::string keyFile;
  std::string product;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Help comes before parsing, so it works without KEYFILE and --product.
  if (HelpAsked(args)) return std::fputs(KeygenHelp(), stdout) < 0 ? 1 : 0;
  try {
    OptionReader r(args);
    // Once keyFile is set, another plain argument falls through to the error, while a repeated
    // --product replaces the earlier value.
    while (r.Next()) {
      if (r.Name() == "--product")
        product = r.Value();
      else if (!r.IsOption() && keyFile.empty())
        keyFile = r.Name();
      else
        throw UsageError("unexpected argument " + r.Name());
    }
    // An empty value counts as missing too.
    if (keyFile.empty() || product.empty()) throw UsageError("KEYFILE and --product are needed");
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quorvane-keygen: %s\n%s", e.what(), Usage());
    return 2;
  }
  try {
    CreateVendorKey(keyFile, product);
    // The folder text goes straight before the file name, with no separator added here.
    std::printf("secret key: %s (keep it offline)\nto ship:    %s%s\n", keyFile.c_str(),
                qv::FolderOf(keyFile).c_str(), qv::kKeyFileName);
  } catch (const qv::Exception& e) {
    std::fprintf(stderr, "quorvane-keygen: %s\n", e.what());
    return 1;
  }
  return 0;
}
