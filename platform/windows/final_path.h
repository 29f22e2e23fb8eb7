// Where an open handle really is: the path the system resolved it to, every
// link followed, for this folder's implementations.
#pragma once

#include <windows.h>

#include <string>

namespace qv::win {

/// The final path of an open handle in engine form; "" when the system
/// cannot tell.
std::string FinalPathOfHandle(HANDLE h);

/// Whether h is the entry path names itself: its final path is path's
/// folder's final path joined with path's last name, letters compared as
/// the system compares names. False too when either cannot be told. Wine
/// opens what a Unix link points to and shows it as a plain file; only this
/// tells the two apart before a delete or a write reaches the target.
bool HandleIsAt(HANDLE h, const std::string& path);

}  // namespace qv::win
