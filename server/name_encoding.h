// The bytes a file is listed and asked for by: its name as on disk, or that
// name in code page 936 for updaters on Chinese Windows, which read names
// as GBK bytes.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace qv::server {

enum class NameEncoding { Utf8, Cp936 };

/// "UTF-8" or "CP936" in any case; nothing for any other text.
std::optional<NameEncoding> NameEncodingNamed(const std::string& text);

/// Turns a name found on disk into the name the manifest lists; one per
/// publish, as it holds the converter.
class NameEncoder {
 public:
  /// Raises PublishError when this system cannot convert to code page 936.
  explicit NameEncoder(NameEncoding encoding);
  ~NameEncoder();
  NameEncoder(const NameEncoder&) = delete;
  NameEncoder& operator=(const NameEncoder&) = delete;

  /// rel ("/" between levels, as on disk) with "\" between levels, in the
  /// encoding's bytes. For code page 936 raises PublishError naming rel when
  /// it has no such form: not UTF-8, a character code page 936 lacks, or one
  /// whose second byte is "\" or "|", where the updater would cut the name.
  std::string WireName(const std::string& rel);

 private:
  void AppendCp936(const std::string& rel, std::string_view character, std::string& out);

  NameEncoding encoding_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace qv::server
