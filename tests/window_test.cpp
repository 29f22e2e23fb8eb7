// The real window driven against a scripted loopback server, on Qt's
// offscreen platform.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "app/main_form.h"
#include "app/program.h"
#include "platform/ini_file.h"
#include "platform/main_thread.h"
#include "support/faulty_file_system.h"
#include "support/release.h"
#include "support/temp_dir.h"
#include "upgrade/digest/chunk_hasher.h"

namespace qv {
namespace {

using test::EntryLine;
using test::FailureReply;
using test::FakeRelease;
using test::FileReply;
using test::ReadAll;
using test::ScriptConn;
using test::ScriptServer;
using test::Serve;

// toStdString() gives UTF-8, so labels and buttons compare directly with the string literals in
// the tests.
std::string Text(const QLabel* l) { return l->text().toStdString(); }
std::string Text(const QPushButton* b) { return b->text().toStdString(); }

// Waits, running the event loop, until done() holds; false after 20 s.
bool WaitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }

// The marker a started AutoRunApps script leaves beside itself.
const char* const kAutoRun = "-AutoRunApps=run.sh";
// The marker's place comes from the script's own path, so the working directory it is started in
// does not matter.
const char* const kMarkerScript = "#!/bin/sh\ntouch \"$(dirname \"$0\")/started.marker\"\n";

// Each test has its own program folder and at most one window at a time. Error boxes are collected
// in boxes as "caption|text".
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are program-wide variables, not members, so they must point at this test's folder
    // before a window is created.
    AppPath = dir.Path();
    ExeFileName = dir.Path() + "QuorvaneUpgrade";
    IniFileName = dir.Path() + "QuorvaneUpg.ini";
    // The script needs its execute bit, or it could not be started at close and no marker would
    // appear.
    const std::string script = dir.Write("run.sh", kMarkerScript);
    ::chmod(script.c_str(), 0755);
    // The hook captures this fixture, so TearDown() has to remove it before the fixture goes.
    SetErrorBoxHook([this](const std::string& caption, const std::string& text) {
      boxes.push_back(caption + "|" + text);
    });
  }
  void TearDown() override {
    // The window goes first, while the hook and boxes are still there for anything it reports on
    // the way out. Left to member order, boxes would be destroyed before form.
    form.reset();
    SetErrorBoxHook(nullptr);
  }

  // Creates and shows the window with these settings on the command line
  // (add kAutoRun to have run.sh started at close).
  void Open(const ScriptServer& server, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-AppName=测试程序", "-ServerHost=127.0.0.1",
                                     "-ServerPort=" + std::to_string(server.Port()),
                                     "-ReadTimeout=20"};
    args.insert(args.end(), extra.begin(), extra.end());
    form = std::make_unique<TMainForm>(args);
    // show() returns with the check still to come. It runs once the test turns the event loop
    // through one of the waiting functions, which lets a test look at the first state.
    form->show();
  }

  // Compares the shown text exactly, so it cannot be used for a text that gets elided. A timeout
  // gives false, which is why callers wrap it in ASSERT_TRUE.
  bool WaitInfo(const std::string& text) {
    return WaitUntil([&] { return Text(form->lbInfo) == text; });
  }

  // Reads the three columns back from the tree widget itself, as "name|size|status", so the tests
  // see what the user would see.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int i = 0; i < form->lvUpgradeFiles->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = form->lvUpgradeFiles->topLevelItem(i);
      rows.push_back((item->text(0) + "|" + item->text(1) + "|" + item->text(2)).toStdString());
    }
    return rows;
  }

  std::string IsUpgrade() const {
    return IniFile(IniFileName).ReadString("UpgradeConfig", "IsUpgrade", "<none>");
  }

  // Destroys the window as the program's end does.
  void Destroy() {
    // Closing a window that is already closed does no harm, so tests also call this after a click
    // or AutoExit has closed it. The AutoRunApps scripts are expected only after this point.
    form->close();
    form.reset();
  }

  bool AutoRunStarted() {
    // The script is a process of its own and may finish after the window is gone, so its marker is
    // waited for rather than checked once.
    return WaitUntil([&] { return std::filesystem::exists(dir.Path() + "started.marker"); });
  }
  bool AutoRunNotStarted() {
    QTest::qWait(300);  // a started script would have left its marker by now
    return !std::filesystem::exists(dir.Path() + "started.marker");
  }

  test::TempDir dir;
  std::unique_ptr<TMainForm> form;
  std::vector<std::string> boxes;
};

TEST_F(WindowTest, CheckingThenUpToDateThenClosedWithTheButton) {
  // The folder already holds the content the manifest describes, so the file is listed by the
  // server and still nothing is pending.
  dir.Write("a.dll", "same");
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a.dll", "same"), {}}));
  Open(server, {kAutoRun});
  // Checking: as created, before the check has run.
  EXPECT_EQ(Text(form->lbInfo), "正在检测更新...");
  EXPECT_EQ(Text(form->btnUpgrade), "开始更新");
  EXPECT_FALSE(form->btnUpgrade->isEnabled());
  EXPECT_EQ(form->windowTitle().toStdString(), "测试程序");
  ASSERT_TRUE(WaitInfo("已经是最新版本"));
  EXPECT_EQ(Text(form->btnUpgrade), "关闭");
  EXPECT_TRUE(form->btnUpgrade->isEnabled());
  EXPECT_TRUE(Rows().empty());
  QTest::mouseClick(form->btnUpgrade, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(IsUpgrade(), "False");
  Destroy();
  // The script was configured, but closing starts it only after an update has been started.
  EXPECT_TRUE(AutoRunNotStarted());
}

TEST_F(WindowTest, UpdatesFoundThenUpdatingThenDone) {
  // One file is outdated and the other does not exist yet; both count as updates, hence the 2 in
  // the text below.
  dir.Write("a.dll", "old");
  const std::string big(1572864, 'b');
  ScriptServer server(
      Serve({"0|1\r\n" + EntryLine("a.dll", "new a") + "\r\n" + EntryLine("sub\\big.dat", big),
             {{"a.dll", FileReply("new a")}, {"sub\\big.dat", FileReply(big)}}}));
  Open(server, {kAutoRun});
  ASSERT_TRUE(WaitInfo("检测到2项更新."));
  EXPECT_EQ(Text(form->btnUpgrade), "开始更新");
  EXPECT_TRUE(form->btnUpgrade->isEnabled());
  // The window groups digits by the system locale, so the expected text is built with the same
  // locale. In US English it is "1,536 KB".
  const std::string bigSize = QLocale::system().toString(1536).toStdString() + " KB";
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.dll|1 KB|等待更新",
                                              "sub\\big.dat|" + bigSize + "|等待更新"}));
  QTest::mouseClick(form->btnUpgrade, Qt::LeftButton);
  // Nothing has turned the event loop since the click, so these checks see what the click did
  // directly: the tag, the disabled button, the first row and the setting.
  EXPECT_EQ(form->Tag(), 9);
  EXPECT_FALSE(form->btnUpgrade->isEnabled());
  EXPECT_EQ(form->lvUpgradeFiles->currentItem(), form->lvUpgradeFiles->topLevelItem(0));
  EXPECT_EQ(IsUpgrade(), "True");
  ASSERT_TRUE(WaitInfo("更新完成"));
  EXPECT_EQ(form->pgrCurrProgress->value(), 100);
  EXPECT_EQ(Text(form->btnUpgrade), "关闭");
  EXPECT_TRUE(form->btnUpgrade->isEnabled());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.dll|1 KB|更新完成",
                                              "sub\\big.dat|" + bigSize + "|更新完成"}));
  EXPECT_EQ(Text(form->lbCurrFile), "sub\\big.dat");
  // The selection has followed the run to the last file.
  EXPECT_EQ(form->lvUpgradeFiles->currentItem(), form->lvUpgradeFiles->topLevelItem(1));
  EXPECT_EQ(ReadAll(dir.Path() + "a.dll"), "new a");
  QTest::mouseClick(form->btnUpgrade, Qt::LeftButton);
  EXPECT_EQ(IsUpgrade(), "False");
  Destroy();
  EXPECT_TRUE(AutoRunStarted());
}

TEST_F(WindowTest, CheckFailedShowsTheErrorText) {
  int port;
  {
    // Destroyed at the end of this block, it leaves a port on which nothing listens any more, so
    // that connecting fails.
    ScriptServer gone([](ScriptConn&) {});
    port = gone.Port();
  }
  // Built without Open(), which needs a living server. No AppName is given, which is why the title
  // is expected to be empty further down.
  form = std::make_unique<TMainForm>(std::vector<std::string>{
      "-ServerHost=127.0.0.1", "-ServerPort=" + std::to_string(port), "-AutoExit=true"});
  form->show();
  ASSERT_TRUE(WaitInfo("连接到服务器失败 127.0.0.1:" + std::to_string(port) + "."));
  EXPECT_EQ(Text(form->btnUpgrade), "关闭");
  EXPECT_TRUE(form->btnUpgrade->isEnabled());
  EXPECT_TRUE(form->isVisible());  // AutoExit closes only after success
  EXPECT_EQ(form->windowTitle().toStdString(), "");
}

TEST_F(WindowTest, AnErrorEscapingTheCheckBreaksItOff) {
  // The size "12x" cannot be read as a number, so the check ends in an error box and not in a
  // failed outcome.
  ScriptServer server(Serve({"0|1\r\na.dll|12x|d|32", {}}));
  Open(server, {kAutoRun});
  ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes, (std::vector<std::string>{"测试程序|'12x' is not a valid integer value."}));
  EXPECT_EQ(Text(form->lbInfo), "正在检测更新...");
  EXPECT_EQ(Text(form->btnUpgrade), "开始更新");
  EXPECT_FALSE(form->btnUpgrade->isEnabled());
  EXPECT_TRUE(Rows().empty());
  Destroy();
  EXPECT_EQ(IsUpgrade(), "<none>");
  EXPECT_TRUE(AutoRunNotStarted());
}

TEST_F(WindowTest, FailedRunShowsTheRefusalAndRowsWhereItStopped) {
  // The server could deliver "c" as well. Its row stays at 等待更新 because the run ends at the
  // refusal of "b", not for want of a reply.
  FakeRelease release{
      "0|1\r\n" + EntryLine("a", "A") + "\r\n" + EntryLine("b", "B") + "\r\n" + EntryLine("c", "C"),
      {{"a", FileReply("A")}, {"b", FailureReply(2, "文件被拒绝")}, {"c", FileReply("C")}}};
  ScriptServer server(Serve(release));
  Open(server, {kAutoRun});
  ASSERT_TRUE(WaitInfo("检测到3项更新."));
  QTest::mouseClick(form->btnUpgrade, Qt::LeftButton);
  ASSERT_TRUE(WaitInfo("文件被拒绝"));
  EXPECT_EQ(Text(form->btnUpgrade), "关闭");
  EXPECT_TRUE(form->btnUpgrade->isEnabled());
  EXPECT_EQ(Rows(),
            (std::vector<std::string>{"a|1 KB|更新完成", "b|1 KB|正在更新", "c|1 KB|等待更新"}));
  // Closed through the title bar: IsUpgrade keeps the "True" of the start.
  Destroy();
  EXPECT_EQ(IsUpgrade(), "True");
  EXPECT_TRUE(AutoRunStarted());
}

// A server's text shows on one line above the list: line breaks become
// spaces, a long text is elided, markup stays text, and the tooltip holds
// the whole text.
TEST_F(WindowTest, AServersTextShowsOnOneLine) {
  struct Case {
    std::string sent;
    std::string shown;  // "" when elided
  };
  // Two breaks in a row give two spaces. The third text has nothing to replace or cut and must
  // come through unchanged. The last one is far too long for the label, so its exact cut depends
  // on the font and is not spelled out.
  const std::vector<Case> cases = {
      {"第一行\r\n第二行\n第三行\r第四行", "第一行 第二行 第三行 第四行"},
      {"a\n\nb\u2028c", "a  b c"},
      {"<b>bold</b><br>next", "<b>bold</b><br>next"},
      {"服务器维护中\r\n" + std::string(600, 'x') + "\r\n" + std::string(600, 'y'), ""},
  };
  for (const Case& c : cases) {
    // The handler refers to the case and not to a copy, which works because the server does not
    // outlive the iteration.
    ScriptServer server([&](ScriptConn& conn) {
      uint8_t cmd;
      std::string text;
      while (conn.ReadRequest(cmd, text)) conn.Send(test::CheckReply(3, c.sent));
    });
    Open(server);
    // Waits for the button and not for a text, since the elided text is not known beforehand.
    ASSERT_TRUE(WaitUntil([&] { return form->btnUpgrade->isEnabled(); }));
    const std::string shown = Text(form->lbInfo);
    if (!c.shown.empty()) {
      EXPECT_EQ(shown, c.shown);
    } else {
      // The space after the first words shows that the line break was replaced before the text was
      // cut.
      EXPECT_EQ(shown.rfind("服务器维护中 xxx", 0), 0u) << shown;
      EXPECT_NE(shown.find("…"), std::string::npos) << shown;
    }
    EXPECT_EQ(form->lbInfo->textFormat(), Qt::PlainText);
    // Less than two font heights means that the label has not wrapped onto a second line.
    EXPECT_LT(form->lbInfo->height(), 2 * form->lbInfo->fontMetrics().height()) << c.sent;
    // The label must end above the list and to the left of the button, however long the text is.
    EXPECT_LE(form->lbInfo->geometry().bottom(), form->lvUpgradeFiles->geometry().top());
    EXPECT_LE(form->lbInfo->geometry().right(), form->btnUpgrade->geometry().left());
    const QString sent = QString::fromStdString(c.sent);
    // The tooltip is needed only when the label differs from what was sent, as it does after a
    // replaced break or a cut.
    if (shown == c.sent) {
      EXPECT_TRUE(form->lbInfo->toolTip().isEmpty());
    } else {
      // Reads the tooltip as HTML, so markup in the server's text comes back as text only if it
      // was escaped. simplified() on both sides makes line breaks and spaces compare equal.
      QTextDocument tip;
      tip.setHtml(form->lbInfo->toolTip());
      EXPECT_EQ(tip.toPlainText().simplified(), sent.simplified());
    }
    // TearDown() runs only once per test, so each round destroys its window here, before its
    // server goes.
    Destroy();
  }
}

// A run that ends through an error it did not turn into a failure status
// still says so, on one line; a run whose only failure is the version file
// is done.
TEST_F(WindowTest, ARunEndingThroughAnErrorShowsIt) {
  struct Case {
    const char* label;
    std::string manifest;
    std::string reply;  // to the get-file request, then the server closes
    bool failVersionFile;
    std::string info;
  };
  const std::string manifest = "0|1\r\n" + EntryLine("a", "new a");
  // The first reply stops after 7 bytes: 5 ahead of the body and 2 of the body's 5. The second
  // announces a text of 65537 bytes and sends none of it; the length alone ends the run. The third
  // is complete, and its manifest names version 2.0.
  const std::vector<Case> cases = {
      {"cut during the body", manifest, FileReply("new a").substr(0, 7), false,
       "Connection Closed Gracefully."},
      {"refusal over the limit", manifest, std::string("\x02") + test::BE32(65537), false,
       "Invalid block length 65537"},
      {"version file not written", "1|2.0\r\n" + EntryLine("a", "new a"), FileReply("new a"), true,
       "更新完成"},
  };
  for (const Case& c : cases) {
    ScriptServer server([&](ScriptConn& conn) {
      uint8_t cmd;
      std::string text;
      conn.ReadRequest(cmd, text);
      conn.Send(test::CheckReply(0, c.manifest));
      conn.ReadRequest(cmd, text);
      conn.Send(c.reply);
      conn.Close();
    });
    test::FaultyFileSystem failing;
    // Fails only the version file, so that "a" itself can still be written.
    failing.FailIf = [](const std::string& op, const std::string& path) {
      return op == "CreateFile" && path.find("AppVersion") != std::string::npos;
    };
    Open(server);
    ASSERT_TRUE(WaitInfo("检测到1项更新.")) << c.label;
    // Set after the check and before the click, so it is in place when the run begins to write.
    if (c.failVersionFile) form->Upgrader->FileSystem = &failing;
    QTest::mouseClick(form->btnUpgrade, Qt::LeftButton);
    // The button is enabled again after success and after failure alike, which makes one wait fit
    // all three cases.
    ASSERT_TRUE(WaitUntil([&] { return form->btnUpgrade->isEnabled(); })) << c.label;
    EXPECT_EQ(Text(form->lbInfo), c.info) << c.label;
    EXPECT_EQ(Text(form->btnUpgrade), "关闭");
    // A run that ended through an error leaves the status at 0 with no refusal text, so what the
    // window shows has to come from the error itself.
    EXPECT_EQ(form->Upgrader->Status, c.failVersionFile ? 1 : 0) << c.label;
    if (c.failVersionFile) {
      // Makes sure the fault was really met. Without this the case would also pass if the version
      // file were not attempted at all.
      EXPECT_EQ(failing.Failed.rfind("CreateFile ", 0), 0u) << failing.Failed;
    }
    Destroy();
  }
}

TEST_F(WindowTest, AutoUpgradeAndAutoExitRunWithoutAClick) {
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "A"), {{"a", FileReply("A")}}}));
  // The two spellings show that the case of "true" does not matter.
  Open(server, {kAutoRun, "-AutoUpgrade=TRUE", "-AutoExit=True"});
  ASSERT_TRUE(WaitUntil([&] { return Text(form->lbInfo) == "检测到1项更新."; }));
  EXPECT_FALSE(form->btnUpgrade->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
  EXPECT_EQ(Text(form->lbInfo), "更新完成");
  // The window closes straight from the disabled state; the button is not offered again.
  EXPECT_FALSE(form->btnUpgrade->isEnabled());
  EXPECT_EQ(ReadAll(dir.Path() + "a"), "A");
  Destroy();
  // "False" is written by a click on the closing button, and AutoExit closes without one, so the
  // value from the start remains.
  EXPECT_EQ(IsUpgrade(), "True");
  EXPECT_TRUE(AutoRunStarted());
}

TEST_F(WindowTest, AutoExitWithNothingPendingWritesNothing) {
  ScriptServer server(Serve({"2|1", {}}));
  Open(server, {kAutoRun, "-AutoExit=true", "-AutoUpgrade=true"});
  ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
  EXPECT_EQ(Text(form->lbInfo), "已经是最新版本");
  Destroy();
  EXPECT_EQ(ReadAll(IniFileName), "<missing>");
  EXPECT_TRUE(AutoRunNotStarted());
}

TEST_F(WindowTest, ClosingBeforeTheStartWritesAndStartsNothing) {
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "A"), {}}));
  Open(server, {kAutoRun});
  ASSERT_TRUE(WaitInfo("检测到1项更新."));
  // Updates were found, but closing without a click counts as no start.
  Destroy();
  EXPECT_EQ(ReadAll(IniFileName), "<missing>");
  EXPECT_TRUE(AutoRunNotStarted());
}

TEST_F(WindowTest, AnIniThatCannotBeWrittenShowsTheBox) {
  test::FaultyFileSystem failing;
  failing.FailIf = [](const std::string& op, const std::string&) { return op == "CreateFile"; };
  ScriptServer server(Serve({"0|1\r\n" + EntryLine("a", "A"), {{"a", FileReply("A")}}}));
  Open(server);
  // Affects only the settings file; the upgrader has a FileSystem of its own and can still replace
  // "a".
  form->IniFileSystem = &failing;
  ASSERT_TRUE(WaitInfo("检测到1项更新."));
  QTest::mouseClick(form->btnUpgrade, Qt::LeftButton);
  const std::string box = "测试程序|Unable to write to " + IniFileName + ".";
  EXPECT_EQ(boxes, (std::vector<std::string>{box}));
  ASSERT_TRUE(WaitInfo("更新完成"));  // the update went on all the same
  QTest::mouseClick(form->btnUpgrade, Qt::LeftButton);
  EXPECT_EQ(boxes, (std::vector<std::string>{box, box}));
  // The write comes before the close, so a failed write leaves the window open with its button
  // ready for another try.
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(Text(form->btnUpgrade), "关闭");
}

// The window closed while the second file's body is still coming: the run
// ends, the first file stays replaced, the second keeps its old copy.
TEST_F(WindowTest, ClosingDuringADownload) {
  dir.Write("one", "old one");
  dir.Write("two", "old two");
  // Three whole pieces are announced, but the server sends only one and 1000 bytes of the next, so
  // this file cannot complete.
  const std::string body(3 * ChunkHasher::kChunkSize, 't');
  const std::string manifest =
      "0|1\r\n" + EntryLine("one", "new one") + "\r\n" + EntryLine("two", body);
  ScriptServer server([&](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    // After the partial body the loop waits for another request and keeps the connection open. If
    // the server closed it, the run would end through an error instead of through the closing
    // window.
    while (conn.ReadRequest(cmd, text)) {
      if (cmd == 0) conn.Send(test::CheckReply(0, manifest));
      if (cmd == 1 && text == "one") conn.Send(FileReply("new one"));
      // A whole piece of the body and part of the next, then silence.
      if (cmd == 1 && text == "two")
        conn.Send(FileReply(body).substr(0, 5 + ChunkHasher::kChunkSize + 1000));
    }
  });
  Open(server, {kAutoRun});
  ASSERT_TRUE(WaitInfo("检测到2项更新."));
  QTest::mouseClick(form->btnUpgrade, Qt::LeftButton);
  // The name alone would show only that the second file was begun. Progress above 0 shows that
  // part of its body has arrived, so the close falls in the middle of the download.
  ASSERT_TRUE(WaitUntil(
      [&] { return Text(form->lbCurrFile) == "two" && form->pgrCurrProgress->value() > 0; }));
  Destroy();
  EXPECT_EQ(ReadAll(dir.Path() + "one"), "new one");
  EXPECT_EQ(ReadAll(dir.Path() + "two"), "old two");
  // The unfinished copy must not be left behind beside the old file.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "two.@_tmp"));
  EXPECT_TRUE(AutoRunStarted());
}

struct SizeCase {
  int32_t size;
  const char* text;
};
// GoogleTest finds this by argument lookup and uses it in messages; without it a case would be
// printed as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.size; }
class SizeTextTest : public ::testing::TestWithParam<SizeCase> {};
TEST_P(SizeTextTest, KilobytesRoundedHalfUpAtLeastOne) {
  // The overload that takes a locale. US English is fixed here so that the commas do not depend on
  // the machine.
  EXPECT_EQ(SizeText(GetParam().size, QLocale(QLocale::English, QLocale::UnitedStates)),
            GetParam().text);
}
// 1535 and 1536 lie on either side of one and a half kilobytes and give 1 and 2. The largest
// int32_t rounds up to 2,097,152, so adding the half before dividing must not overflow.
INSTANTIATE_TEST_SUITE_P(Cases, SizeTextTest,
                         ::testing::Values(SizeCase{0, "1 KB"}, SizeCase{1023, "1 KB"},
                                           SizeCase{1535, "1 KB"}, SizeCase{1536, "2 KB"},
                                           SizeCase{-5, "1 KB"}, SizeCase{1572864, "1,536 KB"},
                                           SizeCase{2147483647, "2,097,152 KB"}));

TEST(Caption, KeepsTheFirst255BytesWithoutCuttingACharacter) {
  EXPECT_EQ(CaptionOf(std::string(300, 'a')), std::string(255, 'a'));
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "汉";  // 3 bytes each
  // 255 bytes are exactly 85 characters of 3 bytes, so the limit falls between two characters.
  EXPECT_EQ(CaptionOf(cjk).size(), 255u);
  // One byte and 84 characters make 253. The 85th character would end at byte 256 and is left out
  // whole.
  EXPECT_EQ(CaptionOf("a" + cjk).size(), 253u);
  EXPECT_EQ(CaptionOf("short"), "short");
}

TEST(WithPeriod, AppendsAfterCharactersThatSortAfterThePeriod) {
  // Compares the last character with the period. The period itself and "-", which sorts just
  // before it, add nothing, while a letter does. The bytes of a Chinese character count as sorting
  // after it, and an empty text stays empty.
  EXPECT_EQ(WithPeriod("Connection Closed Gracefully."), "Connection Closed Gracefully.");
  EXPECT_EQ(WithPeriod("Socket Error # 104\r\nConnection reset by peer"),
            "Socket Error # 104\r\nConnection reset by peer.");
  EXPECT_EQ(WithPeriod(""), "");
  EXPECT_EQ(WithPeriod("ends with -"), "ends with -");
  EXPECT_EQ(WithPeriod("错误"), "错误.");
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  // QApplication picks its platform while it is being constructed, so the variable has to be set
  // before that.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qv::ApplySkin(app);
  // Must be in place before the tests run, since the update's worker hands its calls over to this
  // thread.
  qv::InstallMainThreadHandOver();
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  // Removed while the application object still exists; it is destroyed when main returns.
  qv::MainThread::SetWakeHook(nullptr);
  return rc;
}
