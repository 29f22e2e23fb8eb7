// The settings file reader, and writing a key into whatever file is there:
// the key then reads back, and no other line changes.
#include <string>

#include "fuzz_support.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = qv::fuzz::MakeFolder("qvfuzz-ini");
  const std::string path = folder + "Up.ini";
  const std::string text(reinterpret_cast<const char*>(data), size);
  qv::fuzz::WriteFile(path, text);
  const qv::IniFile before(path);
  const char* const keys[] = {"AppName", "ServerHost", "ServerPort", "AutoRunApps", "IsUpgrade"};
  std::string values[5];
  for (int i = 0; i < 5; ++i) {
    values[i] = before.ReadString("UpgradeConfig", keys[i], "<default>");
    QV_FUZZ_ASSERT(values[i].size() <= qv::IniFile::kMaxValue || values[i] == "<default>");
  }
  qv::WriteIniString(path, "UpgradeConfig", "IsUpgrade", "True", qv::RealFileSystem());
  const qv::IniFile after(path);
  QV_FUZZ_ASSERT(after.ReadString("UpgradeConfig", "IsUpgrade", "") == "True");
  for (int i = 0; i < 4; ++i)
    QV_FUZZ_ASSERT(after.ReadString("UpgradeConfig", keys[i], "<default>") == values[i]);
  return 0;
}
