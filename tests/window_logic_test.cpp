// The window's flow without a window: a recording view, a scripted loopback
// server and a temporary program folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/folder_lock.h"
#include "platform/ini_file.h"
#include "platform/main_thread.h"
#include "support/faulty_file_system.h"
#include "support/release.h"
#include "support/temp_dir.h"
#include "upgrade/run/quorvane_upgrade.h"
#include "window/error_text.h"
#include "window/one_line.h"
#include "window/size_text.h"
#include "window/start_gate.h"
#include "window/update_flow.h"

namespace qv::window {
namespace {

using test::EntryLine;
using test::FailureReply;
using test::FileReply;
using test::ScriptConn;
using test::ScriptServer;
using test::Serve;

// Keeps what a window would show.
class FakeView : public IWindowView {
 public:
  std::string caption;
  DisplayText info;
  std::string button;
  bool enabled = false;
  std::vector<FileRow> rows;
  // The starting -1 lets a test tell a real selection of row 0 from no selection at all.
  int selected = -1;
  int scrolled = -1;
  DisplayText currentFile;
  int progress = -1;
  // Each value in order of arrival, where progress keeps just the last one. TheProgressOfEachFile
  // splits this list into one run of values per file.
  std::vector<int> progressSeen;
  std::vector<std::string> errors;  // "caption|text"
  bool closed = false;
  std::vector<std::string> started;  // appPath + entry

  // Flattens each row to "name|size|status", for example "a.dll|1 KB|等待更新", so that one comparison
  // covers the whole table and a failure prints it readably.
  std::vector<std::string> Rows() const {
    std::vector<std::string> texts;
    for (const FileRow& r : rows) texts.push_back(r.name + "|" + r.size + "|" + r.status);
    return texts;
  }

  void SetCaption(const std::string& c) override { caption = c; }
  void SetInfo(const DisplayText& t) override { info = t; }
  void SetButton(const std::string& text, bool on) override {
    button = text;
    enabled = on;
  }
  void SetRows(const std::vector<FileRow>& r) override { rows = r; }
  void SetRowStatus(int row, const std::string& status) override {
    // at() throws for a row that SetRows() did not supply. A row of -1 turns into a huge size_t
    // and throws as well, instead of writing outside the vector.
    rows.at(static_cast<size_t>(row)).status = status;
  }
  void SelectRow(int row) override { selected = row; }
  void ScrollToRow(int row) override { scrolled = row; }
  void SetCurrentFile(const DisplayText& name) override { currentFile = name; }
  void SetProgress(int percent) override {
    progress = percent;
    progressSeen.push_back(percent);
  }
  void ShowError(const std::string& c, const std::string& text) override {
    errors.push_back(c + "|" + text);
  }
  // Records the request and destroys nothing, so a test can go on reading the view. The test
  // itself calls Finish() for the moment the window goes.
  void Close() override { closed = true; }
  void StartAutoRunApps(const std::string& appPath,
                        const std::vector<std::string>& entries) override {
    // Plain joining, so appPath has to end in a separator, as dir.Path() does. A backslash inside
    // an entry stays as it was given.
    for (const std::string& e : entries) started.push_back(appPath + e);
  }
};

// A typed empty list, because EXPECT_EQ cannot deduce a type from bare braces.
const std::vector<std::string> kNone;

// One flow on a folder of its own, opened against a scripted loopback server:
// a case of a table, with the arguments after the server's own.
struct OpenedFlow {
  // Members are built in the order of their declaration, so the folder, the view, the flow and the
  // server are all ready when the body runs. The body needs that: it reads the server's port and
  // the folder's path for the arguments.
  OpenedFlow(ScriptServer::Handler handler, const std::vector<std::string>& extra)
      : server(std::move(handler)) {
    std::vector<std::string> args = {"-AppName=测试程序", "-ServerHost=127.0.0.1",
                                     "-ServerPort=" + std::to_string(server.Port())};
    args.insert(args.end(), extra.begin(), extra.end());
    // The last argument is the thousands separator. Passing it in keeps the expected sizes free of
    // the machine's locale: 1572864 bytes shows as "1,536 KB" everywhere.
    flow.Open(args, {dir.Path() + "QuorvaneUpgrade", ini, dir.Path()}, "QuorvaneUpgrade", ",");
  }

  std::string IsUpgrade() const {
    return IniFile(ini).ReadString("UpgradeConfig", "IsUpgrade", "<none>");
  }

  test::TempDir dir;
  // Built from dir, so dir must stay declared above it. In the same way view comes before flow,
  // which takes it in its constructor.
  const std::string ini = dir.Path() + "QuorvaneUpg.ini";
  FakeView view;
  UpdateFlow flow{view};
  ScriptServer server;
};

class UpdateFlowTest : public ::testing::Test {
 protected:
  // Unlike OpenedFlow, the server belongs to the test, and two AutoRunApps programs are set,
  // divided by a bar. Arguments in extra go after the fixed ones.
  void Open(const ScriptServer& server, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-AppName=测试程序", "-ServerHost=127.0.0.1",
                                     "-ServerPort=" + std::to_string(server.Port()),
                                     "-ReadTimeout=20", "-AutoRunApps=run.sh|tools\\b.sh"};
    args.insert(args.end(), extra.begin(), extra.end());
    flow.Open(args, {dir.Path() + "QuorvaneUpgrade", ini, dir.Path()}, "QuorvaneUpgrade", ",");
  }

  // Serves the worker's hand-overs until the run's outcome is shown.
  void WaitForOutcome() {
    // Both ends are needed. A run normally ends by enabling the button again, but with AutoExit
    // the button stays disabled and only the close is seen. Call this after the start: while
    // updates are merely found the button is already enabled and the wait would end at once.
    MainThread::WaitWhileServing([&] { return view.enabled || view.closed; });
  }

  std::string IsUpgrade() const {
    return IniFile(ini).ReadString("UpgradeConfig", "IsUpgrade", "<none>");
  }

  // What "run.sh|tools\b.sh" must lead to: split at the bar, order kept, the folder put in front,
  // the backslash left alone.
  std::vector<std::string> AutoRunApps() const {
    return {dir.Path() + "run.sh", dir.Path() + "tools\\b.sh"};
  }

  test::TempDir dir;
  const std::string ini = dir.Path() + "QuorvaneUpg.ini";
  FakeView view;
  UpdateFlow flow{view};
};

TEST_F(UpdateFlowTest, OpensInCheckingWithTheTitleAsCaption) {
  // No server is needed here, since Open() alone is under test and Check() is not called. Of the
  // 300 characters the caption keeps 255, while Title() keeps them all.
  flow.Open({"-AppName=" + std::string(300, 'n'), "-ServerHost=127.0.0.1"},
            {dir.Path() + "QuorvaneUpgrade", ini, dir.Path()}, "QuorvaneUpgrade", ",");
  EXPECT_EQ(view.caption, std::string(255, 'n'));
  EXPECT_EQ(flow.Title(), std::string(300, 'n'));
  EXPECT_EQ(view.info.line, "正在检测更新...");
  EXPECT_EQ(view.button, "开始更新");
  EXPECT_FALSE(view.enabled);
  // The view starts at -1, so 0 shows that Open() has set the progress itself.
  EXPECT_EQ(view.progress, 0);
  EXPECT_EQ(flow.State(), FlowState::Checking);
}

// What each outcome of the check shows, before anyone clicks.
TEST_F(UpdateFlowTest, EachOutcomeOfTheCheck) {
  // The expected tag is 9 once an update has been started and 0 otherwise. The loop below also
  // derives the expected IsUpgrade value from it.
  struct Case {
    const char* label;
    ScriptServer::Handler server;
    std::vector<std::string> args;
    DisplayText info;
    std::string button;
    bool enabled;
    std::vector<std::string> rows;
    FlowState state;
    bool closed;
    int tag;
  };
  // 1536 * 1024 bytes, large enough for the size text to need a thousands separator.
  const std::string big(1572864, 'b');
  const std::string twoFiles =
      "0|1\r\n" + EntryLine("a.dll", "A") + "\r\n" + EntryLine("sub\\big.dat", big);
  const std::vector<std::string> found = {"a.dll|1 KB|等待更新", "sub\\big.dat|1,536 KB|等待更新"};
  // Holds four different line breaks: CR LF, LF, CR and the UTF-8 bytes of U+2028. The short line
  // must show one space for each, while the whole text must keep them as sent.
  const std::string text = "第一行\r\n第二行\n第三行\r第四行\xE2\x80\xA8第五行";
  // Builds a server that answers every request with status 3 and this text, until ReadRequest()
  // returns false. The text is captured by value because the handler outlives this call.
  const auto says = [](std::string sent) {
    return [sent](ScriptConn& conn) {
      uint8_t cmd;
      std::string got;
      while (conn.ReadRequest(cmd, got)) conn.Send(test::CheckReply(3, sent));
    };
  };
  std::vector<Case> cases;
  cases.push_back({"up to date",
                   Serve({"2|1", {}}),
                   {},
                   {"已经是最新版本", "已经是最新版本"},
                   "关闭",
                   true,
                   {},
                   FlowState::UpToDate,
                   false,
                   0});
  cases.push_back({"up to date, AutoExit",
                   Serve({"2|1", {}}),
                   {"-AutoExit=true"},
                   {"已经是最新版本", "已经是最新版本"},
                   "关闭",
                   true,
                   {},
                   FlowState::Closing,
                   true,
                   0});
  // AutoExit must not close the window here: updates are still waiting for a click.
  cases.push_back({"updates found",
                   Serve({twoFiles, {}}),
                   {"-AutoExit=true"},
                   {"检测到2项更新.", "检测到2项更新."},
                   "开始更新",
                   true,
                   found,
                   FlowState::UpdatesFound,
                   false,
                   0});
  // The upper-case TRUE counts as true. Check() starts the run itself, so the button is disabled
  // and the tag is 9 with no click. The rows still say 等待更新 because this thread has not yet served
  // any of the worker's hand-overs.
  cases.push_back({"updates found, AutoUpgrade",
                   Serve({twoFiles, {}}),
                   {"-AutoUpgrade=TRUE"},
                   {"检测到2项更新.", "检测到2项更新."},
                   "开始更新",
                   false,
                   found,
                   FlowState::Updating,
                   false,
                   9});
  // A failed check leaves the window open in spite of AutoExit, so that the server's text can be
  // read.
  cases.push_back({"server text on lines",
                   says(text),
                   {"-AutoExit=true"},
                   {"第一行 第二行 第三行 第四行 第五行", text},
                   "关闭",
                   true,
                   {},
                   FlowState::CheckFailed,
                   false,
                   0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The handler is moved out of the case, so a case can run only once; that is why the loop
    // takes non-const references.
    OpenedFlow run(std::move(c.server), c.args);
    run.flow.Check();
    EXPECT_EQ(run.view.info.line, c.info.line);
    EXPECT_EQ(run.view.info.whole, c.info.whole);
    EXPECT_EQ(run.view.button, c.button);
    EXPECT_EQ(run.view.enabled, c.enabled);
    EXPECT_EQ(run.view.Rows(), c.rows);
    EXPECT_EQ(run.flow.State(), c.state);
    EXPECT_EQ(run.view.closed, c.closed);
    EXPECT_EQ(run.flow.Tag(), c.tag);
    EXPECT_EQ(run.IsUpgrade(), c.tag == 9 ? "True" : "<none>");
    EXPECT_TRUE(run.view.errors.empty());
    // The AutoUpgrade case still has a run under way at this point, so the flow is finished before
    // its server and folder go.
    run.flow.Finish();
  }
}

TEST_F(UpdateFlowTest, AnErrorEscapingTheCheckBreaksItOffForGood) {
  // The entry's second field, the size, is not a number. Reading it throws out of the check
  // instead of producing a failed status.
  ScriptServer server(Serve({"0|1\r\na.dll|12x|d|32", {}}));
  Open(server);
  flow.Check();
  EXPECT_EQ(view.errors,
            (std::vector<std::string>{"测试程序|'12x' is not a valid integer value."}));
  EXPECT_EQ(flow.State(), FlowState::BrokenOff);
  // Info and button keep what Open() showed, because the error leaves the check before an outcome
  // is set.
  EXPECT_EQ(view.info.line, "正在检测更新...");
  EXPECT_EQ(view.button, "开始更新");
  EXPECT_FALSE(view.enabled);
  flow.ButtonClicked();  // a disabled button does nothing
  flow.Check();          // nor does a second check
  EXPECT_EQ(view.errors.size(), 1u);
  flow.Finish();
  EXPECT_EQ(IsUpgrade(), "<none>");
  EXPECT_EQ(view.started, kNone);
}

// What each end of a started run shows; every one starts the AutoRunApps
// programs at close, since an update was started.
TEST_F(UpdateFlowTest, EachEndOfARun) {
  struct Case {
    const char* label;
    ScriptServer::Handler server;
    std::vector<std::string> args;
    std::string info;
    std::vector<std::string> rows;
    FlowState state;
    bool closed;
    int lastRow;  // the row of the last file started
  };
  const std::string three =
      "0|1\r\n" + EntryLine("a", "A") + "\r\n" + EntryLine("b", "B") + "\r\n" + EntryLine("c", "C");
  // Offers one file and breaks off inside its body. The reply has 5 bytes ahead of the body, so
  // the first 7 bytes carry just "ne" of "new a" before the connection closes.
  const auto cutInBody = [](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    conn.ReadRequest(cmd, text);
    conn.Send(test::CheckReply(0, "0|1\r\n" + EntryLine("a", "new a")));
    conn.ReadRequest(cmd, text);
    conn.Send(FileReply("new a").substr(0, 7));
    conn.Close();
  };
  std::vector<Case> cases;
  cases.push_back(
      {"done",
       Serve({three, {{"a", FileReply("A")}, {"b", FileReply("B")}, {"c", FileReply("C")}}}),
       {},
       "更新完成",
       {"a|1 KB|更新完成", "b|1 KB|更新完成", "c|1 KB|更新完成"},
       FlowState::Done,
       false,
       2});
  cases.push_back(
      {"done, AutoExit",
       Serve({three, {{"a", FileReply("A")}, {"b", FileReply("B")}, {"c", FileReply("C")}}}),
       {"-AutoExit=true"},
       "更新完成",
       {"a|1 KB|更新完成", "b|1 KB|更新完成", "c|1 KB|更新完成"},
       FlowState::Closing,
       true,
       2});
  // The run stops at the refused file: "b" keeps 正在更新, "c" is not reached and keeps 等待更新, and the
  // last selected row is 1. The line break inside the refusal shows as one space.
  cases.push_back(
      {"a file refused",
       Serve({three, {{"a", FileReply("A")}, {"b", FailureReply(2, "文件\r\n被拒绝")}}}),
       {},
       "文件 被拒绝",
       {"a|1 KB|更新完成", "b|1 KB|正在更新", "c|1 KB|等待更新"},
       FlowState::Failed,
       false,
       1});
  cases.push_back({"an error held by the worker",
                   cutInBody,
                   {},
                   "Connection Closed Gracefully.",
                   {"a|1 KB|正在更新"},
                   FlowState::Failed,
                   false,
                   0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"-ReadTimeout=20", "-AutoRunApps=run.sh"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    OpenedFlow run(std::move(c.server), args);
    run.flow.Check();
    // The click returns while the worker runs. The four checks that follow see only what the click
    // itself did, since hand-overs are not served before the wait below.
    run.flow.ButtonClicked();
    EXPECT_EQ(run.flow.Tag(), 9);
    EXPECT_EQ(run.view.selected, 0);
    EXPECT_FALSE(run.view.enabled);
    EXPECT_EQ(run.IsUpgrade(), "True");
    MainThread::WaitWhileServing([&] { return run.view.enabled || run.view.closed; });
    EXPECT_EQ(run.view.info.line, c.info);
    EXPECT_EQ(run.view.Rows(), c.rows);
    EXPECT_EQ(run.flow.State(), c.state);
    EXPECT_EQ(run.view.closed, c.closed);
    // With AutoExit the window closes without changing the button, which keeps its old text and
    // stays disabled.
    EXPECT_EQ(run.view.button, c.closed ? "开始更新" : "关闭");
    EXPECT_EQ(run.view.enabled, !c.closed);
    EXPECT_EQ(run.view.selected, c.lastRow);
    EXPECT_EQ(run.view.scrolled, run.view.selected);
    run.flow.Finish();
    EXPECT_EQ(run.view.started, (std::vector<std::string>{run.dir.Path() + "run.sh"}));
    // Finish() does not touch the setting. Only a click on the closing button would turn "True"
    // into "False".
    EXPECT_EQ(run.IsUpgrade(), "True");
  }
}

// Each file's progress starts at 0, only grows, and ends at 100.
TEST_F(UpdateFlowTest, TheProgressOfEachFile) {
  const std::string body(200000, 'x');
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "A") + "\r\n" + EntryLine("big", body),
                             {{"a", FileReply("A")}, {"big", FileReply(body)}}}));
  Open(server);
  flow.Check();
  // Drops the 0 that Open() reported. Left in, it would form a group of its own below and make
  // three files out of two.
  view.progressSeen.clear();
  flow.ButtonClicked();
  WaitForOutcome();
  EXPECT_EQ(view.currentFile.line, "big");
  EXPECT_EQ(view.info.line, "更新完成");
  std::vector<std::vector<int>> files;
  for (int p : view.progressSeen) {
    // A 0 opens the next file's group, so 0, 100, 0, 40, 100 becomes {0, 100} and {0, 40, 100}.
    // The assertion after it demands that the first value is 0 and keeps back() from being called
    // on an empty list.
    if (p == 0) files.emplace_back();
    ASSERT_FALSE(files.empty()) << p;
    files.back().push_back(p);
  }
  ASSERT_EQ(files.size(), 2u);
  for (const std::vector<int>& seen : files) {
    // Equal neighbours pass: the same percentage may be reported twice, but it may not fall.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
  }
}

TEST_F(UpdateFlowTest, TheButtonAfterADoneUpdateWritesFalseAndClosesAndStartsThePrograms) {
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "A"), {{"a", FileReply("A")}}}));
  Open(server);
  flow.Check();
  flow.ButtonClicked();
  WaitForOutcome();
  ASSERT_EQ(flow.State(), FlowState::Done);
  // The same button now has its second role: in the Done state a click writes the setting and then
  // closes.
  flow.ButtonClicked();
  EXPECT_TRUE(view.closed);
  EXPECT_EQ(IsUpgrade(), "False");
  EXPECT_EQ(view.started, kNone);  // only once the window goes
  flow.Finish();
  EXPECT_EQ(view.started, AutoRunApps());
}

// Closing without starting an update starts nothing; only the button writes.
TEST_F(UpdateFlowTest, ClosingBeforeAnyStart) {
  struct Case {
    const char* label;
    std::string manifest;
    bool click;
    std::string isUpgrade;
  };
  const std::vector<Case> cases = {
      {"up to date, the button", "2|1", true, "False"},
      {"up to date, the title bar", "2|1", false, "<none>"},
      {"updates found, the title bar", "0|1\r\n" + EntryLine("a", "A"), false, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const std::string ini = dir.Path() + "QuorvaneUpg.ini";
    FakeView view;
    UpdateFlow flow(view);
    ScriptServer server(Serve({c.manifest, {}}));
    flow.Open({"-ServerHost=127.0.0.1", "-ServerPort=" + std::to_string(server.Port()),
               "-AutoRunApps=run.sh"},
              {dir.Path() + "QuorvaneUpgrade", ini, dir.Path()}, "QuorvaneUpgrade", ",");
    flow.Check();
    // Without a click only Finish() is called below, which is how closing through the title bar
    // looks to the flow.
    if (c.click) flow.ButtonClicked();
    EXPECT_EQ(view.closed, c.click);
    flow.Finish();
    EXPECT_EQ(IniFile(ini).ReadString("UpgradeConfig", "IsUpgrade", "<none>"), c.isUpgrade);
    EXPECT_EQ(view.started, kNone);
    EXPECT_EQ(flow.Tag(), 0);
  }
}

TEST_F(UpdateFlowTest, ASettingsFileThatCannotBeWritten) {
  test::FaultyFileSystem failing;
  // Fails each file creation whatever its path. Only the settings file goes through this file
  // system, so the download of "a" is not affected.
  failing.FailIf = [](const std::string& op, const std::string&) { return op == "CreateFile"; };
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "A"), {{"a", FileReply("A")}}}));
  Open(server);
  // Set before the click, because the click makes the first write to the settings file.
  flow.IniFileSystem = &failing;
  flow.Check();
  flow.ButtonClicked();
  const std::string box = "测试程序|Unable to write to " + ini + ".";
  EXPECT_EQ(view.errors, (std::vector<std::string>{box}));
  WaitForOutcome();  // the update went on all the same
  EXPECT_EQ(flow.State(), FlowState::Done);
  // The click tries to write "False" and fails like the first one. The state stays Done and the
  // button stays enabled, so the user can click again.
  flow.ButtonClicked();
  EXPECT_EQ(view.errors, (std::vector<std::string>{box, box}));
  EXPECT_FALSE(view.closed);  // the close comes after the write
  EXPECT_EQ(view.button, "关闭");
  EXPECT_TRUE(view.enabled);
  EXPECT_EQ(flow.State(), FlowState::Done);
  EXPECT_EQ(IsUpgrade(), "<none>");
}

TEST(OneLine, EveryLineBreakBecomesOneSpace) {
  struct Case {
    std::string text;
    std::string line;
  };
  // CR LF counts as one break, but two separate breaks give two spaces. Tabs and markup are kept.
  // Some literals are split in two because a hex escape would otherwise swallow a following letter
  // such as b or c as another digit.
  const std::vector<Case> cases = {
      {"a\r\nb\rc\nd", "a b c d"},
      {"a\n\nb", "a  b"},
      {"a\r\n\r\nb", "a  b"},
      {"a\vb\fc", "a b c"},
      {"a\xC2\x85"
       "b\xC2\x9C"
       "c",
       "a b c"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "a b c"},
      {"第一行\r\n第二行", "第一行 第二行"},
      {"<b>bold</b><br>\ttab", "<b>bold</b><br>\ttab"},
      {"\xE2\x80"
       "a\xC2",
       "\xE2\x80"
       "a\xC2"},  // malformed bytes stay
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OneLine(c.text), c.line) << c.text;
}

TEST(SizeText, KilobytesRoundedHalfUpWithTheSeparatorGiven) {
  struct Case {
    int64_t size;
    const char* separator;
    const char* text;
  };
  // 1535 / 1024 is just under 1.5 and gives 1, while 1536 / 1024 is exactly 1.5 and gives 2. Zero
  // and negative sizes still show 1 KB. The separator may be empty or longer than one byte, and
  // the last case goes beyond 32 bits.
  const std::vector<Case> cases = {
      {0, ",", "1 KB"},
      {-5, ",", "1 KB"},
      {1535, ",", "1 KB"},
      {1536, ",", "2 KB"},
      {1023 * 1024, ",", "1,023 KB"},
      {1572864, ",", "1,536 KB"},
      {1572864, "", "1536 KB"},
      {1572864, "\xC2\xA0",
       "1\xC2\xA0"
       "536 KB"},
      {2147483647, ".", "2.097.152 KB"},
      {int64_t{5} << 40, ",", "5,368,709,120 KB"},
  };
  for (const Case& c : cases) EXPECT_EQ(SizeText(c.size, c.separator), c.text) << c.size;
}

TEST(HeldErrorText, TheMessageOfWhatEndedTheRun) {
  EXPECT_EQ(HeldErrorText(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
  // An int is not a std::exception and carries no message, so a fixed text stands in for it.
  EXPECT_EQ(HeldErrorText(std::make_exception_ptr(42)), "Unknown error");
}

// Whether the window may open: a settings file or arguments, and no other
// updater in the folder.
TEST(StartGate, RefusesWithoutSettingsOrWhenTheFolderIsBusy) {
  struct Case {
    const char* label;
    bool args;
    bool ini;
    bool held;
    std::string refusal;
  };
  const std::string missing = "配置文件'QuorvaneUpg.ini没有找到!'";
  const std::string busy = "另一个升级程序正在更新此目录!";
  // An empty refusal means the window may open. Arguments or a file are each enough alone. When
  // both reasons apply, the missing settings are reported, not the busy folder.
  const std::vector<Case> cases = {
      {"arguments, no file", true, false, false, ""},
      {"file, no arguments", false, true, false, ""},
      {"neither", false, false, false, missing},
      {"neither, folder busy", false, false, true, missing},
      {"file, folder busy", false, true, true, busy},
      {"arguments, folder busy", true, false, true, busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    // A bare section header is enough: the file has to exist, but need not hold any setting.
    if (c.ini) dir.Write("QuorvaneUpg.ini", "[UpgradeConfig]\r\n");
    std::unique_ptr<FolderLock> other;
    // The other updater is played by a second lock object in this same process. It lives until the
    // end of the iteration, so it still holds the folder when the gate is built.
    if (c.held) other = std::make_unique<FolderLock>(dir.Path());
    const std::vector<std::string> args =
        c.args ? std::vector<std::string>{"-ServerHost=h"} : std::vector<std::string>{};
    const StartGate gate(args, dir.Path() + "QuorvaneUpg.ini", dir.Path());
    EXPECT_EQ(gate.Refusal(), c.refusal);
    // A gate that lets the window open keeps the folder to itself.
    if (c.refusal.empty()) {
      // Probes with a lock of its own while the gate is still alive; the probe must find the
      // folder taken.
      EXPECT_EQ(FolderLock(dir.Path()).state(), FolderLock::State::HeldElsewhere);
    }
  }
}

}  // namespace
}  // namespace qv::window
