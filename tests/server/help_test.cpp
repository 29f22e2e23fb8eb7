// The --help of each server-side program: its man page is made from it, so
// it goes to standard output with status 0 and names every option it takes.
#include <gtest/gtest.h>

#include "support/child_process.h"

namespace qv {
namespace {

struct HelpCase {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> mentions;
};

TEST(ProgramHelp, GoesToStandardOutputWithStatusZero) {
  const std::vector<HelpCase> cases = {
      {QV_SERVER_PROGRAM,
       {"--help"},
       {"Usage: quorvane-server", "--root", "--bind", "--port", "--mode", "--version",
        "--max-connections", "--max-per-address", "--idle-timeout", "--request-timeout",
        "--send-timeout", "--threads", "--signature", "--key", "--quiet", "--large-files",
        "--name-encoding"}},
      // Help wins over arguments that would otherwise be refused.
      {QV_SERVER_PROGRAM, {"--port", "x", "--help"}, {"Usage: quorvane-server"}},
      {QV_MANIFEST_PROGRAM,
       {"--help"},
       {"Usage: quorvane-manifest", "--mode", "--version", "--sign-key", "--sequence",
        "--valid-days", "--signature-out", "--large-files", "--envelope-format", "--block-size",
        "--name-encoding"}},
      {QV_KEYGEN_PROGRAM, {"--help"}, {"Usage: quorvane-keygen", "--product"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto run = test::RunProgram(c.program, c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const auto& word : c.mentions) EXPECT_NE(run.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace qv
