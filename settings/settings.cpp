/*
 * Collects the updater's settings as text and holds the rules that turn each text into a value.
 * LoadSettings takes one source per call and returns raw strings; the FromText functions and
 * SplitAutoRunApps interpret them later and give a fallback instead of failing. An absent argument
 * arrives as an empty string, so those fallbacks are also the defaults of the command line. The
 * rest derives the ini file's name from the executable's and deletes the backup copy.
 */
#include "settings/settings.h"

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/int_convert.h"
#include "platform/text_lines.h"

namespace qv {
namespace {

constexpr int kDefaultReadTimeout = 60;

// Text before the first "=" matched against -Key; the value follows it.
bool ArgumentValue(const std::vector<std::string>& args, const std::string& key,
                   std::string& value) {
  // The first match wins when a key is repeated. Only the first "=" splits, so a value such as a
  // URL may hold more of them.
  for (const std::string& arg : args) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) continue;
    if (SameTextAscii(arg.substr(0, eq), key)) {
      value = arg.substr(eq + 1);
      return true;
    }
  }
  return false;
}

// An absent key and a key with nothing after "=" both give an empty string.
std::string FromArgs(const std::vector<std::string>& args, const std::string& key) {
  std::string value;
  ArgumentValue(args, "-" + key, value);
  return value;
}

// NUL is left out, and so are the bytes of non-ASCII UTF-8 characters, which are negative where
// char is signed.
bool IsBlank(char c) { return c >= 1 && c <= ' '; }

// A double-quoted entry; "" stands for one quote. Leaves i after the closing quote.
std::string QuotedEntry(const std::string& text, size_t& i) {
  // The text "a""b" with its outer quotes gives a"b. Without a closing quote the entry runs to the
  // end of the text.
  std::string out;
  ++i;
  while (i < text.size()) {
    if (text[i] == '"') {
      if (i + 1 < text.size() && text[i + 1] == '"') {
        out += '"';
        i += 2;
        continue;
      }
      ++i;
      return out;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

std::string StripQuotes(const std::string& arg) {
  std::string out;
  out.reserve(arg.size());
  for (char c : arg)
    if (c != '"') out += c;
  return out;
}

TUpgradeSettings LoadSettings(const std::vector<std::string>& args, const std::string& iniFileName,
                              const std::string& defaultAppName) {
  TUpgradeSettings s;
  // One argument is enough to leave the ini file unread, even one that matches no key. The ini
  // defaults below do not apply then: ServerHost, for one, stays empty rather than 127.0.0.1.
  if (!args.empty()) {
    std::vector<std::string> stripped;
    for (const std::string& a : args) stripped.push_back(StripQuotes(a));
    s.AppName = FromArgs(stripped, "AppName");
    s.ServerHost = FromArgs(stripped, "ServerHost");
    s.ServerPort = FromArgs(stripped, "ServerPort");
    s.AutoExit = FromArgs(stripped, "AutoExit");
    s.AutoUpgrade = FromArgs(stripped, "AutoUpgrade");
    s.AutoRunApps = FromArgs(stripped, "AutoRunApps");
    s.ReadTimeout = FromArgs(stripped, "ReadTimeout");
    s.DigestCache = FromArgs(stripped, "DigestCache");
    s.DeltaUpdates = FromArgs(stripped, "DeltaUpdates");
    s.UpdateUrl = FromArgs(stripped, "UpdateUrl");
    return s;
  }
  const IniFile ini(iniFileName);
  s.AppName = ini.ReadString(kIniSection, "AppName", defaultAppName);
  s.ServerHost = ini.ReadString(kIniSection, "ServerHost", "127.0.0.1");
  s.ServerPort = ini.ReadString(kIniSection, "ServerPort", "9000");
  s.AutoExit = ini.ReadString(kIniSection, "AutoExit", "False");
  s.AutoUpgrade = ini.ReadString(kIniSection, "AutoUpgrade", "False");
  s.AutoRunApps = ini.ReadString(kIniSection, "AutoRunApps", "");
  s.ReadTimeout = ini.ReadString(kIniSection, "ReadTimeout", "");
  s.DigestCache = ini.ReadString(kIniSection, "DigestCache", "True");
  s.DeltaUpdates = ini.ReadString(kIniSection, "DeltaUpdates", "");
  s.UpdateUrl = ini.ReadString(kIniSection, "UpdateUrl", "");
  return s;
}

bool FlagFromText(const std::string& text) { return SameTextAscii(text, "true"); }

// Only "false" turns the cache off, so the empty text of an absent argument leaves it on.
bool DigestCacheFromText(const std::string& text) { return !SameTextAscii(text, "false"); }

std::optional<bool> DeltaUpdatesFromText(const std::string& text) {
  if (SameTextAscii(text, "true")) return true;
  if (SameTextAscii(text, "false")) return false;
  return std::nullopt;
}

int32_t PortFromText(const std::string& text) { return TryStrToInt(text).value_or(9001); }

int ReadTimeoutFromText(const std::string& text) {
  const auto value = TryStrToInt(text);
  // "0" passes and stays 0, while "-5" and "abc" both give 60.
  return value && *value >= 0 ? *value : kDefaultReadTimeout;
}

std::vector<std::string> SplitAutoRunApps(const std::string& source) {
  // A NUL ends the text, as it would end a C string.
  const std::string text = source.substr(0, source.find('\0'));
  std::vector<std::string> list;
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  // Each round takes one entry and at most one "|" after it. An unquoted entry is empty only when
  // it starts at a "|", which the same round then consumes, so the loop moves on: "a||b" gives a,
  // an empty entry and b. A quote inside an unquoted entry is kept as an ordinary character.
  while (i < text.size()) {
    if (text[i] == '"') {
      list.push_back(QuotedEntry(text, i));
    } else {
      const size_t start = i;
      while (i < text.size() && !IsBlank(text[i]) && text[i] != '|') ++i;
      list.push_back(text.substr(start, i - start));
    }
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && text[i] == '|') {
      // A "|" as the very last character leaves no text for another round, so its empty entry is
      // added here: "a|" gives a and an empty entry.
      if (i + 1 == text.size()) list.emplace_back();
      ++i;
      while (i < text.size() && IsBlank(text[i])) ++i;
    }
  }
  return list;
}

std::string IniFileNameFor(const std::string& exeFileName) {
  size_t end = exeFileName.size();
  // Takes off four characters whatever they are: "app.exe" gives "app.ini". A path of four
  // characters or fewer gives just ".ini".
  for (int chars = 0; chars < 4 && end > 0; ++chars) {
    --end;
    // Step back over UTF-8 continuation bytes to the start of the character.
    while (end > 0 && (static_cast<unsigned char>(exeFileName[end]) & 0xC0) == 0x80) --end;
  }
  return exeFileName.substr(0, end) + ".ini";
}

void DeleteBackupCopy(const std::string& exeFileName) {
  RealFileSystem().DeleteFile(exeFileName + ".bak");
}

}  // namespace qv
