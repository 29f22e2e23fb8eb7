// A symbolic link at the marker's name is removed, never followed.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/stamp_reference_cases.h"
#include "upgrade/check/stamp_reference.h"

namespace qv {
namespace {

using test::MarkerCase;
using test::StampReferenceTest;

INSTANTIATE_TEST_SUITE_P(Links, StampReferenceTest,
                         ::testing::Values(MarkerCase{
                             "LinkToAFileOutside",
                             [](const std::string& f, const std::string& outside) {
                               std::filesystem::create_symlink(outside, f + kStampMarkerName);
                             },
                             "", true, EntryKind::None}));

}  // namespace
}  // namespace qv
