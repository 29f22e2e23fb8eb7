// Where an open handle really is: the path the system resolved it to, every
// link followed, for this folder's implementations.
#pragma once

#include <windows.h>

#include <string>

namespace qv::win {

/// The final path of an open handle in engine form; "" when the system
/// cannot tell.
std::string FinalPathOfHandle(HANDLE h);

/// Whether h is the entry path names itself: its final path is the final
/// path of base (a folder path lies below, ending with "/"; path's own
/// folder when empty) joined with the rest of path as named, letters
/// compared as the system compares names. False too when either cannot be
/// told. Wine opens what a Unix link points to and shows it as a plain file
/// or folder; only this tells them apart before a delete or a write reaches
/// the target.
bool HandleIsAt(HANDLE h, const std::string& path, const std::string& base = {});

}  // namespace qv::win
