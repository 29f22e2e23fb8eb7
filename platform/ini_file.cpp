#include "platform/ini_file.h"

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "platform/input_file.h"
#include "platform/paths.h"
#include "platform/text_lines.h"

namespace qv {
namespace {

const std::string kBom = "\xEF\xBB\xBF";

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// "[name]" gives name; anything else is not a section header.
bool SectionName(const std::string& line, std::string& name) {
  const std::string t = TrimBlanks(line);
  if (t.size() < 2 || t.front() != '[') return false;
  const size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = TrimBlanks(t.substr(1, close - 1));
  return true;
}

// The file's lines, each with the break that ended it ("" for the last).
std::vector<std::string> LinesWithBreaks(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end < text.size() && text[end] == '\r') ++end;
    if (end < text.size() && text[end] == '\n') ++end;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string WithoutBreak(const std::string& line) {
  return line.substr(0, line.find_first_of("\r\n"));
}

bool IsKeyLine(const std::string& line, const std::string& key) {
  const std::string content = WithoutBreak(line);
  const size_t eq = content.find('=');
  return eq != std::string::npos && TrimBlanks(content).rfind(';', 0) != 0 &&
         SameTextAscii(TrimBlanks(content.substr(0, eq)), key);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l;
  return out;
}

// The text with key set to value in section, the rest unchanged.
std::string WithKey(const std::string& text, const std::string& section, const std::string& key,
                    const std::string& value) {
  const std::string eol = text.empty() || text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines = LinesWithBreaks(text);
  const std::string entry = key + "=" + value;
  size_t sectionAt = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (SectionName(WithoutBreak(lines[i]), name) && SameTextAscii(name, section)) {
      sectionAt = i;
      break;
    }
  }
  if (sectionAt == lines.size()) {
    std::string out = text;
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
    return out + "[" + section + "]" + eol + entry + eol;
  }
  size_t insertAt = sectionAt + 1;  // after the section's last non-blank line
  for (size_t i = sectionAt + 1; i < lines.size(); ++i) {
    std::string name;
    if (SectionName(WithoutBreak(lines[i]), name)) break;
    if (IsKeyLine(lines[i], key)) {
      lines[i] = entry + lines[i].substr(WithoutBreak(lines[i]).size());
      return Joined(lines);
    }
    if (!TrimBlanks(WithoutBreak(lines[i])).empty()) insertAt = i + 1;
  }
  if (insertAt > 0 && WithoutBreak(lines[insertAt - 1]) == lines[insertAt - 1])
    lines[insertAt - 1] += eol;  // the line before had no break of its own
  lines.insert(lines.begin() + static_cast<long>(insertAt), entry + eol);
  return Joined(lines);
}

// The whole file; raises when it cannot be read, so that nothing of it is lost.
std::string ReadWhole(const std::string& path) {
  InputFile file;
  std::string text;
  if (!file.Open(path) || !file.ReadRest(text, std::string::npos))
    throw EFOpenError(path, file.Error());
  return text;
}

}  // namespace

void WriteIniString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value, IFileSystem& fs) {
  const std::string target = ResolveLinks(path);
  const int oldMode = fs.PermissionBits(target);
  const Exception failed(Format("Unable to write to %s", path.c_str()));
  // A read-only settings file is not to be written, whoever runs the program.
  if (oldMode >= 0 && (oldMode & 0222) == 0) throw failed;
  try {
    std::string text = oldMode >= 0 ? ReadWhole(target) : "";
    // A byte-order mark stays in front, where the reader skips it.
    const bool bom = text.rfind(kBom, 0) == 0;
    text = (bom ? kBom : "") + WithKey(text.substr(bom ? 3 : 0), section, key, value);
    WriteFileAtomically(fs, target, text,
                        oldMode >= 0 ? static_cast<uint32_t>(oldMode) : UnderUmask(0644));
  } catch (const Exception&) {
    throw failed;
  }
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::string text;
  try {
    text = ReadWhole(path_);
  } catch (const Exception&) {
    return;  // a file that cannot be read gives every default
  }
  if (text.rfind(kBom, 0) == 0) text.erase(0, 3);
  // Read with the same line rule the writer uses, so a written key always
  // reads back.
  for (const std::string& line : LinesWithBreaks(text)) lines_.push_back(WithoutBreak(line));
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  bool inSection = false;
  bool seenSection = false;
  for (const std::string& line : lines_) {
    std::string name;
    if (SectionName(line, name)) {
      // Only the first section of a name is read.
      if (inSection) break;
      inSection = !seenSection && SameTextAscii(name, section);
      seenSection = seenSection || inSection;
      continue;
    }
    if (!inSection) continue;
    if (!IsKeyLine(line, key)) continue;
    std::string value = Unquote(TrimBlanks(line.substr(line.find('=') + 1)));
    if (value.size() > kMaxValue) value.resize(kMaxValue);
    return value;
  }
  return def;
}

}  // namespace qv
