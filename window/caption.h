// The window's caption from the application title.
#pragma once

#include <string>

namespace qv::window {

/// At most the first 255 bytes of a UTF-8 title, never cutting a character.
std::string CaptionOf(const std::string& title);

}  // namespace qv::window
