// The table the stamp reference's marker is tested by, shared by the cases
// any system has and those only POSIX systems make (a symbolic link).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "platform/file_system.h"

namespace qv::test {

struct MarkerCase {
  const char* name;
  std::function<void(const std::string& folder, const std::string& outside)> place;
  const char* failingOp;  // "" for none
  bool stamped;
  EntryKind left;  // at the marker's name afterwards
};
inline void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class StampReferenceTest : public ::testing::TestWithParam<MarkerCase> {};

}  // namespace qv::test
