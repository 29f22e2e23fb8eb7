#include "platform/program_launcher.h"

#include <windows.h>
// These rest on windows.h.
#include <objbase.h>
#include <shellapi.h>

#include <string_view>

#include "platform/windows/wide.h"

namespace qv {
namespace {

// One argument as the C runtime and CommandLineToArgvW read it back: quoted
// when it holds a blank or a quote or is empty, a quote escaped, and the
// backslashes before a quote (or before the closing one) doubled.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool EndsWithNoCase(std::wstring_view s, std::wstring_view suffix) {
  return s.size() >= suffix.size() &&
         ::CompareStringOrdinal(s.data() + s.size() - suffix.size(),
                                static_cast<int>(suffix.size()), suffix.data(),
                                static_cast<int>(suffix.size()), TRUE) == CSTR_EQUAL;
}

// A batch file runs through cmd.exe, which reads its command line by rules
// no quoting survives: an argument it could take apart is refused.
bool SafeForBatch(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a.find_first_of("\"%!^&|<>()\r\n") != std::string::npos) return false;
  return true;
}

std::wstring PathExtensions() {
  const DWORD n = ::GetEnvironmentVariableW(L"PATHEXT", nullptr, 0);
  if (n == 0) return L".COM;.EXE;.BAT;.CMD";
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(L"PATHEXT", value.data(), n);
  value.resize(got < n ? got : 0);
  return value;
}

// The system's form of a path without the "\\?\" prefix, which the shell
// does not take everywhere.
std::wstring ShellPath(const std::string& path) {
  std::wstring out = win::Wide(path);
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

}  // namespace

bool IsExecutableFile(const std::string& path) {
  const std::wstring file = win::SystemPath(path);
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  const std::wstring extensions = PathExtensions();
  size_t pos = 0;
  while (pos <= extensions.size()) {
    size_t next = extensions.find(L';', pos);
    if (next == std::wstring::npos) next = extensions.size();
    const std::wstring_view ext = std::wstring_view(extensions).substr(pos, next - pos);
    if (!ext.empty() && EndsWithNoCase(file, ext)) return true;
    pos = next + 1;
  }
  return false;
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args) {
  const std::wstring wideProgram = win::Wide(program);
  if (wideProgram.empty() || wideProgram.find(L'"') != std::wstring::npos) return false;
  if ((EndsWithNoCase(wideProgram, L".bat") || EndsWithNoCase(wideProgram, L".cmd")) &&
      !SafeForBatch(args))
    return false;
  // The program's own name is read up to its closing quote, with no escapes.
  std::wstring line = L"\"" + wideProgram + L"\"";
  for (const std::string& a : args) {
    line += L' ';
    AppendQuoted(line, win::Wide(a));
  }
  // A path is started as it is; a bare name is looked up as the system does.
  const bool isPath = program.find_first_of("/\\") != std::string::npos;
  const std::wstring application = isPath ? win::SystemPath(program) : std::wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(isPath ? application.c_str() : nullptr, line.data(), nullptr, nullptr,
                        FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                        &startup, &info))
    return false;
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return true;
}

bool OpenWithShell(const std::string& path) {
  // Shell extensions the call may reach expect COM on this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, nullptr, ShellPath(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) ::CoUninitialize();
  return result > 32;
}

}  // namespace qv
