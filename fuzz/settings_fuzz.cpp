// Settings from an argument list (one argument per input line): each value
// is the text after the first "=" of the first argument naming its key, with
// every double quote gone, and the derived values follow from it.
#include <string>
#include <vector>

#include "settings/settings.h"
#include "fuzz_support.h"
#include "platform/int_convert.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Expected(const std::vector<std::string>& args, const std::string& key) {
  for (std::string a : args) {
    std::erase(a, '"');
    const size_t eq = a.find('=');
    if (eq != std::string::npos && Lower(a.substr(0, eq)) == Lower("-" + key))
      return a.substr(eq + 1);
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) args.push_back(current);
  if (args.empty()) return 0;  // no argument: the settings file would be read
  const qv::TUpgradeSettings s = qv::LoadSettings(args, "/nonexistent.ini", "Default");
  QV_FUZZ_ASSERT(s.AppName == Expected(args, "AppName"));
  QV_FUZZ_ASSERT(s.ServerHost == Expected(args, "ServerHost"));
  QV_FUZZ_ASSERT(s.ServerPort == Expected(args, "ServerPort"));
  QV_FUZZ_ASSERT(s.AutoRunApps == Expected(args, "AutoRunApps"));
  QV_FUZZ_ASSERT(qv::FlagFromText(s.AutoExit) == (Lower(s.AutoExit) == "true"));
  QV_FUZZ_ASSERT(qv::PortFromText(s.ServerPort) == qv::TryStrToInt(s.ServerPort).value_or(9001));
  const int timeout = qv::ReadTimeoutFromText(s.ReadTimeout);
  QV_FUZZ_ASSERT(timeout >= 0);
  // Every program entry is made of the text's own bytes, never more of them.
  size_t total = 0;
  for (const std::string& e : qv::SplitAutoRunApps(s.AutoRunApps)) total += e.size();
  QV_FUZZ_ASSERT(total <= s.AutoRunApps.size());
  return 0;
}
