// A node killed between any two writes of AddEntry: later inserts still go
// in, the next insert completes what its walk meets, and korvante-check
// --repair mends the rest.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/bbsdata/core_fixture.h"
#include "tests/support/command.h"
#include "bbsdata/config.h"
#include "bbsdata/directory.h"
#include "bbsdata/file_areas.h"
#include "bbsdata/record_file.h"
#include "platform/exit.h"
#include "platform/fake_platform.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
namespace fx = korvante::fixture;

// Thrown from a write to stop the insert there, as a kill would: the writes
// before it are on disk, none after it.
struct Killed {};

fx::EntryLayout Listed(const std::string& name, fx::Date3 date) {
  fx::EntryLayout e;
  e.fileName = name;
  e.description = "listed";
  e.dateAdded = date;
  return e;
}

FileEntry Upload(const std::string& name, PackedDate date) {
  FileEntry e;
  e.setFileName(name);
  e.setDescription("upload " + name);
  e.setDateAdded(date);
  return e;
}

using CheckRun = test::CommandRun;

CheckRun RunCheck(const std::string& args) {
  return test::RunCommand(std::string(KORVANTE_BINARY_DIR) + "/korvante-check " + args);
}

class InterruptedInsertTest : public coretest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    writes_ = fake().ScriptEveryFile();
    // The write past the last one allowed stops the insert.
    writes_->beforeWrite = [this] {
      if (writesAllowed_ >= 0 && writes_->writes > writesAllowed_) throw Killed{};
    };
    fs::create_directory(root_ + "/DATA");
    MutableConfig().dataPath = "C:\\DATA\\";
    fx::AreaLayout up;
    up.name = "UPLOADS";
    up.dirFilePath = "C:\\DATA\\";
    ASSERT_TRUE(fx::WriteFileBytes(root_ + "/DATA/FILEDIR.SL2", fx::BuildFileDir({up})));
    LoadFileAreas();
  }
  void TearDown() override {
    writesAllowed_ = -1;
    CloseDirectory();
    FreeFileAreas();
    CoreTest::TearDown();
  }

  std::string DirPath() const { return root_ + "/DATA/UPLOADS.SL2"; }

  // From now on, `writes` more writes reach the files (-1: no kill armed).
  void AllowWrites(int writes) {
    writes_->writes = 0;
    writesAllowed_ = writes;
  }
  int WritesMade() const { return writes_->writes; }

  std::shared_ptr<test::FileScript> writes_;
  int writesAllowed_ = -1;
};

// Whether record n of the directory file is named by a link of the index
// header or of another record in use: whether a killed insert of it got as
// far as any index.
bool NamedByALink(const fx::Bytes& b, int32_t n) {
  auto i32 = [&](size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                static_cast<uint32_t>(b[at + 3]) << 24);
  };
  if (i32(12) == n || i32(16) == n) return true;
  for (size_t at = 268, r = 1; at + 256 <= b.size(); at += 256, ++r) {
    if (static_cast<int32_t>(r) == n || b[at] == 255) continue;
    for (size_t link : {1, 5, 9, 13}) {
      if (i32(at + link) == n) return true;
    }
  }
  return false;
}

// The record holding the entry named `name`, 0 when none does.
int32_t RecordNamed(const fx::Bytes& b, const std::string& name) {
  for (size_t at = 268, r = 1; at + 256 <= b.size(); at += 256, ++r) {
    if (b[at] != 255 && b[at + 17] == name.size() &&
        std::string(reinterpret_cast<const char*>(&b[at + 18]), name.size()) == name) {
      return static_cast<int32_t>(r);
    }
  }
  return 0;
}

// Names along the date list of the open directory, as the new-files list
// walks it.
std::vector<std::string> DateListNames() {
  std::vector<std::string> names;
  FileEntry e;
  for (int32_t n = NewestEntry(); n != 0 && names.size() < 100; n = e.next()) {
    ReadEntry(n, e);
    names.push_back(e.fileName());
  }
  return names;
}

// An insert killed after each of its writes, then uploads by the next node,
// then korvante-check --repair: a sound file whose date list holds every
// upload whose record was written (one no link names yet is a complete entry,
// which the repair adopts; a kill before the record leaves nothing of it).
// Where the next node's walk meets
// the killed entry (it was to go at the head or among the entries, not
// behind all of them), that node's insert already completes it.
TEST_F(InterruptedInsertTest, KillAtAnyWriteThenAnUploadThenRepairIsSound) {
  // M, F, T newest first; N is the insert that is killed: as the new head,
  // between F and T, and as the oldest entry.
  const std::vector<fx::EntryLayout> base = {Listed("M", {26, 12, 20}), Listed("F", {26, 12, 10}),
                                             Listed("T", {26, 12, 1})};
  const PackedDate places[] = {{26, 12, 23}, {26, 12, 5}, {26, 11, 1}};
  for (const PackedDate& place : places) {
    // The writes one whole insert makes.
    ASSERT_TRUE(fx::WriteFileBytes(DirPath(), fx::BuildDirectoryFile({}, base)));
    ASSERT_TRUE(OpenDirectory("UPLOADS"));
    AllowWrites(-1);
    FileEntry whole = Upload("N", place);
    ASSERT_GT(AddEntry(whole), 0);
    const int writes = WritesMade();
    CloseDirectory();
    ASSERT_GE(writes, 5);
    const bool behindAll = place.month == 11;

    for (int k = 0; k < writes; ++k) {
      std::string what = "N on " + std::to_string(place.month) + "/" + std::to_string(place.day) +
                         ", killed after " + std::to_string(k) + " writes";
      ASSERT_TRUE(fx::WriteFileBytes(DirPath(), fx::BuildDirectoryFile({}, base)));
      ASSERT_TRUE(OpenDirectory("UPLOADS"));
      AllowWrites(k);
      FileEntry killed = Upload("N", place);
      EXPECT_THROW(AddEntry(killed), Killed) << what;
      AllowWrites(-1);
      CloseDirectory();
      const fx::Bytes afterKill = fx::ReadFileBytes(DirPath());
      const int32_t n = RecordNamed(afterKill, "N");
      const bool indexed = n != 0 && NamedByALink(afterKill, n);
      const bool written = n != 0;

      // The next node: an upload of today (the head) and one older than
      // everything (a walk over the whole list) both go in.
      ASSERT_TRUE(OpenDirectory("UPLOADS"));
      FileEntry today = Upload("H", {26, 12, 24});
      EXPECT_GT(AddEntry(today), 0) << what;
      FileEntry oldest = Upload("Z", {26, 1, 1});
      EXPECT_GT(AddEntry(oldest), 0) << what;
      CloseDirectory();
      if (indexed && !behindAll) {
        CheckRun before = RunCheck(DirPath());
        EXPECT_EQ(before.code, 0) << what << ": not completed by the next insert\n"
                                  << before.output;
      }

      CheckRun repair = RunCheck("--repair " + DirPath());
      CheckRun check = RunCheck(DirPath());
      EXPECT_EQ(repair.code, 0) << what << "\n" << repair.output;
      EXPECT_EQ(check.code, 0) << what << "\n" << repair.output << check.output;
      EXPECT_EQ(check.output.find("neither indexed"), std::string::npos) << what << "\n"
                                                                         << check.output;

      ASSERT_TRUE(OpenDirectory("UPLOADS"));
      std::vector<std::string> listed = DateListNames();
      CloseDirectory();
      std::vector<std::string> expected = {"H", "M", "F", "T", "Z"};
      if (written) {
        auto at = place.month == 11 ? expected.begin() + 4
                  : place.day == 23 ? expected.begin() + 1
                                    : expected.begin() + 3;
        expected.insert(at, "N");
      }
      EXPECT_EQ(listed, expected) << what << "\n" << repair.output;
      fs::remove(DirPath() + ".bak");
    }
  }
}

}  // namespace
}  // namespace korvante
