// Writing a whole file by a new file and a rename: the old content stays
// until the new one is complete, and a failure names its own cause.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(WriteFileAtomically, ReplacesTheWholeFile) {
  test::TempDir dir;
  dir.Write("f", "old and longer");
  WriteFileAtomically(RealFileSystem(), dir.Path() + "f", "new", 0644);
  EXPECT_EQ(test::ReadAll(dir.Path() + "f"), "new");
  EXPECT_EQ(test::ReadAll(dir.Path() + "f.@_tmp"), "<missing>");
}

// The data reaches the disk before the rename, the rename before the call returns.
TEST(WriteFileAtomically, SyncsTheDataBeforeTheRenameAndTheFolderAfter) {
  test::TempDir dir;
  test::FaultyFileSystem fs;
  const std::string f = dir.Path() + "f";
  WriteFileAtomically(fs, f, "new", 0644);
  std::vector<std::string> order;
  for (const std::string& call : fs.Log)
    if (call.rfind("Sync", 0) == 0 || call.rfind("Close", 0) == 0 ||
        call.rfind("ReplaceFile", 0) == 0)
      order.push_back(call);
  EXPECT_EQ(order, (std::vector<std::string>{"Sync " + f + ".@_tmp", "Close " + f + ".@_tmp",
                                             "ReplaceFile " + f + ".@_tmp -> " + f,
                                             "SyncFolder " + dir.Path()}));
}

// A file written in pieces far past the points where its writeback starts,
// after a size set twice, holds exactly what was written.
TEST(OutputFile, ALargeFileWrittenInPiecesReadsBackExactly) {
  test::TempDir dir;
  const std::string root = dir.Path();
  std::string body(21 * 1024 * 1024 + 123, '\0');
  unsigned seed = 5;
  for (char& c : body) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  auto file = RealFileSystem().CreateFile(root + "big", root);
  file->SetSize(100);
  file->Write("first try", 9);
  file->SetSize(static_cast<int64_t>(body.size()));
  for (size_t at = 0; at < body.size(); at += 65536 + 7)
    file->Write(body.data() + at, std::min<size_t>(65536 + 7, body.size() - at));
  file->Sync();
  file->Close();
  EXPECT_TRUE(test::ReadAll(root + "big") == body);
}

// A part file goes on at its end, and a block mended in its middle lands
// where it belongs, whether the file was created or opened to go on with.
TEST(OutputFile, WriteAtMendsInPlaceWhileWriteGoesOnAtTheEnd) {
  test::TempDir dir;
  const std::string root = dir.Path();
  {
    auto created = RealFileSystem().CreateFile(root + "part", root);
    created->Write("aaaaXaaaa", 9);
    created->WriteAt(4, "b", 1);
    created->Write("cc", 2);
    created->Close();
  }
  EXPECT_EQ(test::ReadAll(root + "part"), "aaaabaaaacc");
  auto appended = RealFileSystem().OpenToAppend(root + "part", root);
  appended->Write("dd", 2);
  appended->WriteAt(0, "e", 1);
  appended->WriteAt(12, "f", 1);
  appended->Write("g", 1);
  appended->Close();
  EXPECT_EQ(test::ReadAll(root + "part"), "eaaabaaaaccdfg");
}

}  // namespace
}  // namespace qv
