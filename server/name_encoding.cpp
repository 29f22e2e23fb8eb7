#include "server/name_encoding.h"

#include <algorithm>
#include <cstdint>

#include "platform/format.h"
#include "platform/text_encoding.h"
#include "platform/text_lines.h"
#include "platform/utf8.h"
#include "server/printable.h"
#include "server/publish_error.h"

namespace qv::server {
namespace {

// glibc's GBK is code page 936 as Windows maps it, 0x80 for the euro sign
// included; "CP936" is only its alias there.
constexpr const char* kCp936 = "GBK";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

[[noreturn]] void Refuse(const std::string& rel, const std::string& why) {
  throw PublishError(Printable(rel, 4096) + ": " + why);
}

// "U+XXXX (c)" for a message; a C1 control goes by its number alone, as a
// terminal may act on it.
std::string Shown(std::string_view character) {
  const uint32_t cp = DecodeUtf8(character).codePoint;
  return cp < 0xA0 ? Format("U+%04X", cp)
                   : Format("U+%04X (%s)", cp, std::string(character).c_str());
}

}  // namespace

std::optional<NameEncoding> NameEncodingNamed(const std::string& text) {
  if (SameTextAscii(text, "UTF-8")) return NameEncoding::Utf8;
  if (SameTextAscii(text, "CP936")) return NameEncoding::Cp936;
  return std::nullopt;
}

NameEncoder::NameEncoder(NameEncoding encoding) : encoding_(encoding) {
  if (encoding_ != NameEncoding::Cp936) return;
  cd_ = ::iconv_open(kCp936, "UTF-8");
  if (cd_ == kNoConverter)
    throw PublishError(
        "this system's iconv has no GBK converter, so no name can be given in "
        "code page 936");
}

NameEncoder::~NameEncoder() {
  if (cd_ != kNoConverter) ::iconv_close(cd_);
}

std::string NameEncoder::WireName(const std::string& rel) {
  std::string wire;
  if (encoding_ == NameEncoding::Utf8) {
    wire = rel;
  } else {
    if (!IsValidUtf8(rel)) Refuse(rel, "the name is not UTF-8, so it has no code page 936 form");
    wire.reserve(rel.size());
    for (std::string_view rest = rel; !rest.empty();) {
      const size_t n = DecodeUtf8(rest).length;  // never 0: rel is UTF-8
      if (n == 1)
        wire += rest[0];
      else
        AppendCp936(rel, rest.substr(0, n), wire);
      rest.remove_prefix(n);
    }
  }
  // No byte of a two-byte character is "/", so this finds only the folders.
  std::replace(wire.begin(), wire.end(), '/', '\\');
  return wire;
}

// A character at a time, so a refusal can say which one.
void NameEncoder::AppendCp936(const std::string& rel, std::string_view character,
                              std::string& out) {
  char* in = const_cast<char*>(character.data());
  size_t inLeft = character.size();
  char buf[8];
  char* dst = buf;
  size_t dstLeft = sizeof buf;
  // Anything but a whole, reversible conversion: no lossy stand-in is taken.
  if (::iconv(cd_, &in, &inLeft, &dst, &dstLeft) != 0 || inLeft != 0)
    Refuse(rel, "the name holds " + Shown(character) + ", which code page 936 lacks");
  const std::string_view bytes(buf, static_cast<size_t>(dst - buf));
  if (bytes.find_first_of("\\|") != std::string_view::npos)
    Refuse(rel, Format("the name holds %s, whose code page 936 form ends in the byte of \"%c\", "
                       "where the updater would cut the name",
                       Shown(character).c_str(), bytes.back()));
  out += bytes;
}

}  // namespace qv::server
