// A server's name or text in a --json event: whatever its bytes, the line is
// one line of valid UTF-8, and bytes that are not UTF-8 travel whole in base64.
#include <string>

#include "console/json_text.h"
#include "fuzz_support.h"
#include "platform/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string line = qv::console::JsonLine("e").Text("t", bytes).Finish();
  QV_FUZZ_ASSERT(qv::IsValidUtf8(line));
  QV_FUZZ_ASSERT(line.find('\n') == line.size() - 1);
  QV_FUZZ_ASSERT(line.find('\r') == std::string::npos);
  const bool utf8 = qv::IsValidUtf8(bytes);
  const std::string raw = "\"t_raw\":\"" + qv::console::Base64(bytes) + "\"";
  QV_FUZZ_ASSERT((line.find(raw) != std::string::npos) == !utf8);
  QV_FUZZ_ASSERT(qv::IsValidUtf8(qv::CodePageToUtf8(bytes)));
  return 0;
}
