// The file names the docs tell a vendor to make, ship or look for are the
// ones the programs read and write.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "platform/paths.h"
#include "settings/settings.h"
#include "settings/upgrade_settings.h"
#include "support/temp_dir.h"
#include "upgrade/release/state_files.h"

namespace qv {
namespace {

// The window's ini on either system: the program's path with its last four
// characters replaced, as both front ends derive it.
std::set<std::string> IniNames() {
  return {FileNameOf(WindowIniFileName("")), IniFileNameFor("QuorvaneUpgrade"),
          IniFileNameFor("QuorvaneUpgrade.exe")};
}

std::vector<std::filesystem::path> Pages() {
  const std::filesystem::path root(QV_SOURCE_DIR);
  std::vector<std::filesystem::path> pages{root / "README.md", root / "CONTRIBUTING.md"};
  for (const auto& entry : std::filesystem::directory_iterator(root / "docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  return pages;
}

TEST(DocsNames, EveryIniAndStateFileNamedIsOneTheCodeUses) {
  const std::set<std::string> inis = IniNames();
  const std::regex name(R"([A-Za-z0-9_-]+\.(ini|cache|seq|pub)\b)");
  size_t seen = 0;
  for (const auto& page : Pages()) {
    const std::string text = test::ReadAll(page.string());
    ASSERT_FALSE(text.empty()) << page;
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) {
      const std::string found = it->str();
      ++seen;
      const bool known = found.ends_with(".ini") ? inis.count(found) > 0
                                                 : found == kKeyFileName || IsStateFileName(found);
      EXPECT_TRUE(known) << page.filename() << " names " << found
                         << ", which no program reads or writes";
    }
  }
  EXPECT_GT(seen, 0u);  // the pattern still finds the names the pages give
}

}  // namespace
}  // namespace qv
