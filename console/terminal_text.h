// Names and server texts printed for a person: a manifest can name a file
// with ESC sequences or a BEL in it, and nothing it says may move the
// cursor, recolour the screen or ring the bell.
#pragma once

#include <string>
#include <string_view>

namespace qv::console {

/// text as UTF-8 (its GB18030 reading when it is not UTF-8), with every
/// control character written out: C0 and DEL as \xHH, C1 as \u00HH. With
/// keepLineBreaks a line break stays one ("\r\n" and "\n" become "\n").
std::string ForTerminal(std::string_view text, bool keepLineBreaks = false);

}  // namespace qv::console
