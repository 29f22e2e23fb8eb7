/*
 * Turns the command line into a ServerOptions and holds the usage text. One pass of the
 * OptionReader moves from option to option, and each branch reads a value only if its option takes
 * one. Settings of the release go to o.publish, the others to o itself, and an option not given
 * leaves the default from the header. Rules about which options must be present together are
 * checked after the pass.
 */
#include "server/server_options.h"

#include "server/option_reader.h"

namespace qv::server {

const char* ServerUsage() {
  return "usage: quorvane-server --root DIR [--bind 127.0.0.1] [--port 9000] [--mode N]\n"
         "                       [--version TEXT] [--max-connections 4096]\n"
         "                       [--max-per-address 64] [--idle-timeout SECONDS]\n"
         "                       [--request-timeout SECONDS] [--send-timeout SECONDS]\n"
         "                       [--threads N] [--quiet] [--signature FILE [--key FILE]]\n"
         "                       [--large-files] [--name-encoding UTF-8|CP936]\n"
         "Serves the release in DIR to updaters; SIGHUP publishes DIR again.\n";
}

ServerOptions ParseServerOptions(const std::vector<std::string>& args) {
  ServerOptions o;
  OptionReader r(args);
  constexpr int kDay = 24 * 3600;
  while (r.Next()) {
    const std::string& name = r.Name();
    if (name == "--root") {
      o.publish.root = r.Value();
    } else if (name == "--bind") {
      o.bind = r.Value();
    } else if (name == "--port") {
      // The range makes the cast to 16 bits lossless.
      o.port = static_cast<uint16_t>(r.IntValue(0, 65535));
    } else if (name == "--mode") {
      o.publish.mode = r.IntValue(0, 9);
    } else if (name == "--version") {
      o.publish.version = r.Value();
    } else if (name == "--max-connections") {
      o.maxConnections = r.IntValue(1, 1 << 20);
    } else if (name == "--max-per-address") {
      // Unlike --max-connections, this accepts 0, which means no cap.
      o.maxPerAddress = r.IntValue(0, 1 << 20);
    } else if (name == "--idle-timeout") {
      // Given in seconds, stored in milliseconds: 90 becomes 90000. The upper bound, 365 * 86400 =
      // 31536000, still fits a 32-bit int.
      o.idleTimeout = std::chrono::seconds(r.IntValue(1, 365 * kDay));
    } else if (name == "--request-timeout") {
      o.requestTimeout = std::chrono::seconds(r.IntValue(1, kDay));
    } else if (name == "--send-timeout") {
      o.sendTimeout = std::chrono::seconds(r.IntValue(1, kDay));
    } else if (name == "--threads") {
      // 0 is refused here, so one loop per core is had only by leaving the option out.
      o.loops = static_cast<unsigned>(r.IntValue(1, 256));
    } else if (name == "--signature") {
      o.publish.signatureFile = r.Value();
    } else if (name == "--key") {
      o.publish.keyFile = r.Value();
    } else if (name == "--large-files") {
      o.publish.largeFiles = true;
    } else if (name == "--name-encoding") {
      o.publish.nameEncoding = r.EncodingValue();
    } else if (name == "--quiet") {
      o.quiet = true;
    } else {
      throw UsageError("unknown argument " + name);
    }
  }
  if (o.publish.root.empty()) throw UsageError("--root DIR is needed");
  // Tested after the loop so that --key may come before --signature.
  if (!o.publish.keyFile.empty() && o.publish.signatureFile.empty())
    throw UsageError("--key goes with --signature");
  return o;
}

}  // namespace qv::server
