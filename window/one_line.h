// Texts from a server or an error are shown on one line.
#pragma once

#include <string>

namespace qv::window {

/// UTF-8 text with every line break turned into one space: CR LF, CR, LF,
/// VT, FF, NEL, U+2028 and U+2029, which a label would honour, and U+009C,
/// which a label's eliding reads as the end of a shorter variant. Other
/// bytes, malformed ones too, stay as they are.
std::string OneLine(const std::string& text);

}  // namespace qv::window
