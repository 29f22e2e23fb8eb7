// The console's parts on their own: option parsing, the mapping of causes
// to exit codes, the JSON text and the progress line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/exit_code.h"
#include "console/json_text.h"
#include "console/options.h"
#include "console/program_folder.h"
#include "console/terminal_text.h"
#include "console/text_reporter.h"
#include "platform/errors.h"
#include "support/temp_dir.h"

namespace qv::console {
namespace {

// Feeds fixed inputs to the console's parsing, mapping and formatting functions and compares the
// results with exact expected values, so a changed byte of wording, padding or escaping fails
// here. The tests share no state and need no order. The folder test works in its own temporary
// directory, and the reporter test writes to temporary streams that are read back afterwards,
// which shows that names and errors pass through the escaping that ForTerminal is tested for
// alone.
TEST(ParseOptions, CommandWordsAndOptionsAreNoSettingsArguments) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions(
      {"-ServerHost=h", "run", "--folder", "/x", "--json", "--no-autorun", "-AutoRunApps=a|b"}, o,
      error))
      << error;
  EXPECT_EQ(o.command, Command::Run);
  EXPECT_EQ(o.folder, "/x");
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.noAutorun);
  EXPECT_EQ(o.settingsArgs, (std::vector<std::string>{"-ServerHost=h", "-AutoRunApps=a|b"}));
  EXPECT_FALSE(ParseOptions({"run", "/y=1"}, o, error));  // not a -Key=value argument
  // o still holds what the earlier parses left. Expecting just -x below means that a parse
  // replaces the old settings arguments instead of adding to them. A single-dash word without "="
  // still counts as a settings argument.
  ASSERT_TRUE(ParseOptions({"check", "--folder=/z", "-x"}, o, error));
  EXPECT_EQ(o.folder, "/z");
  EXPECT_EQ(o.settingsArgs, (std::vector<std::string>{"-x"}));
}

TEST(FindProgramFolder, AFolderThatIsNotThereIsNamed) {
  test::TempDir root;
  root.Write("file", "");
  // A path with nothing behind it and a path to a regular file must fail alike, and the message
  // quotes the folder as it was given.
  for (const std::string& given : {root.Path() + "missing", root.Path() + "file"}) {
    Options o;
    o.folder = given;
    o.settingsArgs = {"-ServerHost=h"};
    ProgramFolder folder;
    std::string error;
    EXPECT_FALSE(FindProgramFolder(o, "/usr/bin/quorvane-update", folder, error));
    EXPECT_EQ(error, "no such folder: " + given);
  }
}

TEST(ExitCodeOf, EveryCauseHasItsCode) {
  EXPECT_EQ(ExitCodeOf(FailureKind::Network), ExitCode::Network);
  EXPECT_EQ(ExitCodeOf(FailureKind::Refused), ExitCode::Network);
  EXPECT_EQ(ExitCodeOf(FailureKind::Rejected), ExitCode::Rejected);
  EXPECT_EQ(ExitCodeOf(FailureKind::LocalWrite), ExitCode::LocalWrite);
  EXPECT_EQ(ExitCodeOf(std::make_exception_ptr(EConnClosedGracefully())), ExitCode::Network);
  EXPECT_EQ(ExitCodeOf(std::make_exception_ptr(EReadTimeout())), ExitCode::Network);
  // A reply that cannot be parsed counts as a failure of the exchange with the server, so
  // conversion and list errors map to Network and not to LocalWrite.
  EXPECT_EQ(ExitCodeOf(std::make_exception_ptr(EConvertError("x"))), ExitCode::Network);
  EXPECT_EQ(ExitCodeOf(std::make_exception_ptr(EListError(3))), ExitCode::Network);
  EXPECT_EQ(ExitCodeOf(std::make_exception_ptr(EFCreateError("/f", 28))), ExitCode::LocalWrite);
  EXPECT_EQ(ExitCodeOf(std::make_exception_ptr(EWriteError("/f", 28))), ExitCode::LocalWrite);
}

TEST(JsonLine, EscapesControlsAndCarriesRawBytesOfNonUtf8) {
  EXPECT_EQ(JsonLine("e").Text("t", "a\"b\\c\n\x01").Number("n", -5).Finish(),
            "{\"event\":\"e\",\"t\":\"a\\\"b\\\\c\\n\\u0001\",\"n\":-5}\n");
  // The four bytes are not valid UTF-8, so the decoded text goes into "t" and the untouched bytes
  // follow in Base64 as "t_raw". The valid text above gets no such twin.
  EXPECT_EQ(JsonLine("e").Text("t", "\xC4\xE3\xBA\xC3").Finish(),
            "{\"event\":\"e\",\"t\":\"你好\",\"t_raw\":\"xOO6ww==\"}\n");
}

TEST(Base64, PadsTheLastGroup) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  // High bytes catch sign extension of char in the bit shifts: ff fe fd gives "//79", and the
  // leftover fc gives "/A==".
  EXPECT_EQ(Base64("\xff\xfe\xfd\xfc"), "//79/A==");
}

TEST(ProgressLine, FitsTheTerminalByShorteningTheNameFromItsStart) {
  FileProgress p;
  p.index = 1;
  p.count = 3;
  p.name = "lib\\plugins\\a-rather-long-plugin-name.dll";
  p.done = 512 * 1024;
  p.total = 1024 * 1024;
  const std::string wide = ProgressLine(p, 2048, 200);
  EXPECT_EQ(wide,
            "[2/3] lib\\plugins\\a-rather-long-plugin-name.dll [##########----------]  50%  "
            "512.0 KiB / 1.0 MiB  2.0 KiB/s");
  // One column stays free, so 80 columns allow 79 characters. Everything except the name takes 66,
  // which leaves 13: "..." and the last ten characters, "n-name.dll".
  const std::string narrow = ProgressLine(p, 2048, 80);
  EXPECT_EQ(narrow.size(), 79u);
  EXPECT_EQ(narrow.rfind("[2/3] ...n-name.dll [##########----------]  50%", 0), 0u) << narrow;
}

// Nothing a manifest names or a server says reaches the terminal as a
// control: ESC sequences, BEL, a carriage return that would overwrite the
// line, C1 controls; line breaks stay only where asked for.
TEST(ForTerminal, WritesEveryControlOut) {
  const struct {
    std::string text;
    // When set, "\r\n" is shown as "\n" and a lone "\n" stays, but a lone "\r" is still written
    // out as \x0d because it would let text overwrite the line.
    bool keepLineBreaks;
    std::string shown;
  } cases[] = {
      {"plain\\名字.dll", false, "plain\\名字.dll"},
      {"\x1b[2J\x1b]0;title\x07"
       "a.dll",
       false, "\\x1b[2J\\x1b]0;title\\x07a.dll"},
      {"a\rb\nc\x7f", false, "a\\x0db\\x0ac\\x7f"},
      {"Socket Error # 104\r\nConnection reset by peer", true,
       "Socket Error # 104\nConnection reset by peer"},
      {"fake\rquorvane-update: ok\n", true, "fake\\x0dquorvane-update: ok\n"},
      {"csi\xC2\x9B"
       "31m",
       false, "csi\\u009b31m"},
      {"\xC4\xE3\xBA\xC3", false, "你好"},  // code page 936 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(ForTerminal(c.text, c.keepLineBreaks), c.shown) << c.text;
}

// All a stream was given, from its start; the stream is closed.
std::string ReadBackAndClose(std::FILE* f) {
  std::string text;
  // Goes back to the start and also satisfies the C rule that a stream must be repositioned
  // between writing and reading.
  std::rewind(f);
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

TEST(TextReporter, NamesAndErrorsReachTheTerminalWithoutControls) {
  std::FILE* outFile = std::tmpfile();
  std::FILE* errFile = std::tmpfile();
  ASSERT_TRUE(outFile && errFile);
  {
    // The inner block ends the reporter before its streams are read back and closed, so it cannot
    // outlive them.
    TextReporter reporter(TextReporter::Style::Lines, outFile, errFile);
    reporter.Checked({{"evil\x1b[31m\x07.dll", 5}});
    reporter.FileFinished({0, 1, "evil\x1b[31m\x07.dll", 5, 5});
    reporter.Error(ExitCode::Network, "refused\x1b[2J");
  }
  const std::string printed = ReadBackAndClose(outFile) + ReadBackAndClose(errFile);
  EXPECT_EQ(printed.find_first_of("\x1b\x07"), std::string::npos) << printed;
  // Absence of ESC and BEL alone would also hold if the text were dropped; this shows that it was
  // escaped and kept.
  EXPECT_NE(printed.find("evil\\x1b[31m\\x07.dll"), std::string::npos) << printed;
  EXPECT_NE(printed.find("quorvane-update: refused\\x1b[2J\n"), std::string::npos) << printed;
}

TEST(HumanSize, BinaryUnitsWithOneDecimal) {
  EXPECT_EQ(HumanSize(0), "0 B");
  EXPECT_EQ(HumanSize(1023), "1023 B");
  EXPECT_EQ(HumanSize(1536), "1.5 KiB");
  EXPECT_EQ(HumanSize(3.0 * 1024 * 1024 * 1024), "3.0 GiB");
}

TEST(BytesLine, TellsTheWireAndTheLocalCopiesApart) {
  // The wire count comes first: 1363149 / 1048576 rounds to 1.3 MiB, and 334495744 is exactly 319
  // MiB.
  EXPECT_EQ(BytesLine({1363149, 334495744}),
            "Received 1.3 MiB, reused 319.0 MiB from local copies.\n");
  EXPECT_EQ(BytesLine({3, 0}), "Received 3 B, reused 0 B from local copies.\n");
}

}  // namespace
}  // namespace qv::console
