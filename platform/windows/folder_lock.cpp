#include "platform/folder_lock.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/windows/handle.h"

// The lock is a named mutex: a lock on a folder handle is not to be had
// everywhere (Wine refuses one), and a mutex leaves nothing on the disk. The
// system releases it when its owner ends; the next taker's wait then reports
// it abandoned, and that counts as taken, as the run it guarded is over.
// Ownership belongs to a thread, so a lock is released by the thread that
// took it (or when that thread ends).

namespace qv {
namespace {

// A mutex a thread holds is granted to it again, so the names this process
// holds are kept here: a second lock in the process is refused as any other.
std::mutex heldMutex;
std::map<std::intptr_t, std::wstring> held;

bool HeldHere(const std::wstring& name) {
  for (const auto& entry : held)
    if (entry.second == name) return true;
  return false;
}

// The folder's identity names the lock, so every path to one folder (a
// second drive letter, a link) finds the same one.
bool LockName(const std::string& folder, const wchar_t* scope, std::wstring& name) {
  const win::Handle h = win::OpenPath(folder, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h.Valid() || !::GetFileInformationByHandle(h.Get(), &info)) return false;
  wchar_t text[96];
  std::swprintf(text, sizeof text / sizeof text[0], L"%ls\\QuorvaneUpgrade-%08lx-%08lx%08lx", scope,
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  name = text;
  return true;
}

}  // namespace

FolderLock::FolderLock(const std::string& folder) {
  std::wstring name;
  if (!LockName(folder, L"Global", name)) {
    error_ = static_cast<int>(::GetLastError());
    return;
  }
  const std::lock_guard<std::mutex> guard(heldMutex);
  if (HeldHere(name)) {
    state_ = State::HeldElsewhere;
    return;
  }
  // No security attributes: the handle is not inherited.
  HANDLE m = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (m == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // A session without the right to global names locks within its own.
    LockName(folder, L"Local", name);
    m = ::CreateMutexW(nullptr, FALSE, name.c_str());
  }
  if (m == nullptr) {
    error_ = static_cast<int>(::GetLastError());
    return;
  }
  const DWORD wait = ::WaitForSingleObject(m, 0);
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
    handle_ = reinterpret_cast<std::intptr_t>(m);
    held.emplace(handle_, name);
    state_ = State::Taken;
    return;
  }
  error_ = wait == WAIT_TIMEOUT ? ERROR_LOCK_VIOLATION : static_cast<int>(::GetLastError());
  state_ = wait == WAIT_TIMEOUT ? State::HeldElsewhere : State::Failed;
  ::CloseHandle(m);
}

FolderLock::~FolderLock() {
  if (handle_ == -1) return;
  const HANDLE m = reinterpret_cast<HANDLE>(handle_);
  const std::lock_guard<std::mutex> guard(heldMutex);
  ::ReleaseMutex(m);
  ::CloseHandle(m);
  held.erase(handle_);
}

}  // namespace qv
