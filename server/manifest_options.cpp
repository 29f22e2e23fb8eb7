/*
 * Turns the command line into publish and signing settings in two passes: the loop stores each
 * option as it comes, then the checks after it reject combinations that do not fit. Option order
 * therefore makes no difference, except that a repeated option's last value wins.
 */
#include "server/manifest_options.h"

#include "platform/int_convert.h"
#include "server/option_reader.h"
#include "upgrade/digest/block_root.h"

namespace qv::server {

const char* ManifestUsage() {
  return "usage: quorvane-manifest DIR [--mode N] [--version TEXT] [--large-files]\n"
         "                         [--name-encoding UTF-8|CP936]\n"
         "                         [--sign-key KEYFILE --sequence N [--valid-days D]\n"
         "                          [--signature-out FILE] [--static-out OUT]\n"
         "                          [--envelope-format 1|2] [--block-size N]]\n"
         "Prints the manifest of the release in DIR; with a signing key, also writes\n"
         "its signature envelope to FILE and/or publishes the release as a static\n"
         "tree in OUT (the sequence must grow with every release).\n";
}

namespace {

constexpr uint64_t kMinBlock = 1024;

uint64_t Sequence(const std::string& text) {
  const auto value = TryStrToUInt64(text);
  if (!value) throw UsageError("--sequence takes a whole number, not " + text);
  return *value;
}

// A power of two from 1 KiB to 4 MiB, in bytes or with a K or M suffix.
uint32_t BlockSize(const std::string& text) {
  // "64K" becomes digits "64" and unit 1024, so 65536 bytes; without a suffix the unit stays 1.
  std::string digits = text;
  uint64_t unit = 1;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) unit = 1024;
  if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) unit = 1024 * 1024;
  if (unit != 1) digits.pop_back();
  const auto value = TryStrToUInt64(digits);
  // The limit is tested before multiplying, so the product cannot wrap: with M, the number may be
  // at most 4096. Text that is no number or goes over gives 0, which the minimum below refuses.
  const uint64_t bytes = value && *value <= (uint64_t{1} << 32) / unit ? *value * unit : 0;
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 3072 & 3071 is
  // 2048.
  if (bytes < kMinBlock || bytes > kMaxSignedBlockSize || (bytes & (bytes - 1)) != 0)
    throw UsageError("--block-size takes a power of two from 1K to 4M, not " + text);
  return static_cast<uint32_t>(bytes);
}

}  // namespace

ManifestOptions ParseManifestOptions(const std::vector<std::string>& args) {
  ManifestOptions options;
  PublishSettings& s = options.publish;
  SigningSettings& sign = options.signing;
  // The default sequence is 0 as well, so the number alone cannot show whether the option was
  // given.
  bool haveSequence = false;
  bool haveFormat = false;
  // Set before the loop so the checks see format 2 when --envelope-format is absent; a run without
  // signing resets it to 0 at the end.
  s.signingFormat = 2;
  OptionReader r(args);
  bool haveRoot = false;
  while (r.Next()) {
    if (r.Name() == "--mode") {
      s.mode = r.IntValue(0, 9);
    } else if (r.Name() == "--version") {
      s.version = r.Value();
    } else if (r.Name() == "--large-files") {
      s.largeFiles = true;
    } else if (r.Name() == "--name-encoding") {
      s.nameEncoding = r.EncodingValue();
    } else if (r.Name() == "--sign-key") {
      sign.keyFile = r.Value();
    } else if (r.Name() == "--sequence") {
      sign.sequence = Sequence(r.Value());
      haveSequence = true;
    } else if (r.Name() == "--valid-days") {
      sign.validDays = r.IntValue(1, 3650);
    } else if (r.Name() == "--signature-out") {
      sign.signatureOut = r.Value();
    } else if (r.Name() == "--static-out") {
      sign.staticOut = r.Value();
    } else if (r.Name() == "--envelope-format") {
      s.signingFormat = static_cast<uint8_t>(r.IntValue(1, 2));
      haveFormat = true;
    } else if (r.Name() == "--block-size") {
      s.signedBlockSize = BlockSize(r.Value());
    } else if (!r.IsOption() && !haveRoot) {
      s.root = r.Name();
      haveRoot = true;
    } else {
      throw UsageError("unexpected argument " + r.Name());
    }
  }
  if (!haveRoot) throw UsageError("DIR is needed");
  const bool haveOut = !sign.signatureOut.empty() || !sign.staticOut.empty();
  // Comes before the general signing check, which would refuse this too but with a less exact
  // message.
  if (!sign.staticOut.empty() && sign.keyFile.empty())
    throw UsageError("--static-out publishes a signed release: it needs --sign-key and --sequence");
  if (!sign.staticOut.empty() && s.signingFormat != 2)
    throw UsageError(
        "--static-out names objects by their format-2 roots: not with --envelope-format 1");
  // Any one of these options starts signing, and then all three parts are needed: --sequence 7
  // alone is refused.
  const bool signing = !sign.keyFile.empty() || haveSequence || haveOut;
  if (signing && (sign.keyFile.empty() || !haveSequence || !haveOut))
    throw UsageError(
        "signing needs --sign-key, --sequence and --signature-out or --static-out together");
  // BlockSize never returns 0, so 0 here means the option was absent.
  if (!signing && (haveFormat || s.signedBlockSize != 0))
    throw UsageError("--envelope-format and --block-size go with signing");
  if (s.signingFormat == 1 && s.signedBlockSize != 0)
    throw UsageError("--block-size goes with --envelope-format 2");
  if (!signing) s.signingFormat = 0;
  return options;
}

}  // namespace qv::server
