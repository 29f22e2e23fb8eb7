#include "server/manifest_options.h"

#include "platform/int_convert.h"
#include "server/option_reader.h"

namespace qv::server {

const char* ManifestUsage() {
  return "usage: quorvane-manifest DIR [--mode N] [--version TEXT] [--large-files]\n"
         "                         [--sign-key KEYFILE --sequence N [--valid-days D]\n"
         "                          --signature-out FILE]\n"
         "Prints the manifest of the release in DIR; with a signing key, also writes\n"
         "its signature envelope to FILE (the sequence must grow with every release).\n";
}

namespace {

uint64_t Sequence(const std::string& text) {
  const auto value = TryStrToUInt64(text);
  if (!value) throw UsageError("--sequence takes a whole number, not " + text);
  return *value;
}

}  // namespace

ManifestOptions ParseManifestOptions(const std::vector<std::string>& args) {
  ManifestOptions options;
  PublishSettings& s = options.publish;
  SigningSettings& sign = options.signing;
  bool haveSequence = false;
  OptionReader r(args);
  bool haveRoot = false;
  while (r.Next()) {
    if (r.Name() == "--mode") {
      s.mode = r.IntValue(0, 9);
    } else if (r.Name() == "--version") {
      s.version = r.Value();
    } else if (r.Name() == "--large-files") {
      s.largeFiles = true;
    } else if (r.Name() == "--sign-key") {
      sign.keyFile = r.Value();
    } else if (r.Name() == "--sequence") {
      sign.sequence = Sequence(r.Value());
      haveSequence = true;
    } else if (r.Name() == "--valid-days") {
      sign.validDays = r.IntValue(1, 3650);
    } else if (r.Name() == "--signature-out") {
      sign.signatureOut = r.Value();
    } else if (!r.IsOption() && !haveRoot) {
      s.root = r.Name();
      haveRoot = true;
    } else {
      throw UsageError("unexpected argument " + r.Name());
    }
  }
  if (!haveRoot) throw UsageError("DIR is needed");
  const bool signing = !sign.keyFile.empty() || haveSequence || !sign.signatureOut.empty();
  if (signing && (sign.keyFile.empty() || !haveSequence || sign.signatureOut.empty()))
    throw UsageError("signing needs --sign-key, --sequence and --signature-out together");
  s.hashForSigning = signing;
  return options;
}

}  // namespace qv::server
