// Until the Windows path check exists, the file tests link against this
// stand-in: platform/paths.cpp holds FolderOf, which they need, beside
// calls into the path check, which they never make.
#include <cstdlib>

#include "platform/paths.h"

namespace qv {

FolderBounds::FolderBounds(const std::string&) { std::abort(); }

bool FolderBounds::Contains(const std::string&, bool*) const { std::abort(); }

}  // namespace qv
