// A door killed at any write of a transfer's bookkeeping: the next door on
// the node lists each upload exactly once, and no log line or credit is
// ever given twice.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bbsdata/directory.h"
#include "formats/result_file.h"
#include "tests/support/param_names.h"
#include "tests/support/sysop_log_file.h"
#include "transfer/pending_uploads.h"
#include "transfer/results.h"
#include "transfer/upload_area.h"
#include "transfer_world.h"

namespace korvante::transfer_test {
namespace {

// Thrown from a write to stop the door there, as a kill would: the writes
// before it are on disk, none after it.
struct Killed {};

fx::ResultLayout Record(char direction, const std::string& name, const std::string& desc = "") {
  return transfer_test::Record(direction, ' ', 5000, name, desc);
}

// More writes than the whole bookkeeping takes: the last cases kill nothing,
// and the run without a kill checks that the table reaches past its end.
constexpr int kCases = 40;

class PendingUploadsTest : public TransferWorld, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    TransferWorld::SetUp();
    Area& up = AddArea("UPLOADS");
    up.entries.push_back(fx::EntryLayout{"OLD.ZIP", "Already here", 16, 2, {92, 1, 1}});
    config.currentUserNumber = 1;
    // Every file the door opens counts its writes, the named ones too.
    for (const std::shared_ptr<test::FileScript>& script :
         {fake->ScriptEveryFile(), fake->Script("BBS.LOG"), fake->Script("USER.SL2"),
          fake->Script("KORVANTE.PND")}) {
      script->beforeWrite = [this, s = script.get()] { Written(s); };
    }
  }
  void Written(const test::FileScript* script) {
    if (writesAllowed_ < 0) return;
    if (static_cast<int>(written_.size()) >= writesAllowed_) throw Killed{};
    written_.push_back(script == fake->Script("BBS.LOG").get()        ? 'L'
                       : script == fake->Script("USER.SL2").get()     ? 'U'
                       : script == fake->Script("KORVANTE.PND").get() ? 'J'
                                                                      : 'D');
  }
  int Listed(const std::string& name) {
    int count = 0;
    for (const FileEntry& e : Entries("UPLOADS")) count += e.fileName() == name;
    return count;
  }
  int Logged(const std::string& name) {
    return CountOf(ReadHostFile("BBS/DATA/BBS.LOG"), "U/L " + name + " ");
  }

  test::SysopLogFile log_{Host("sysop.log")};
  int writesAllowed_ = -1;
  std::string written_;  // a letter per write made: Journal, Log, User, Directory
};

TEST_P(PendingUploadsTest, TheNextDoorListsEachUploadOnceAndNothingIsGivenTwice) {
  Start();
  fake->TypeAfterTicks(1, "UPLOADS\r");
  ASSERT_EQ(ChooseUploadArea(CurrentRun().caller), "UPLOADS");
  WriteResults({Record('S', "C:\\FILES\\GAMES\\ONE.ZIP"),
                Record('R', "C:\\FILES\\UPLOADS\\NEW1.ZIP"),
                Record('R', "C:\\FILES\\UPLOADS\\NEW2.ZIP", "Its own words")});
  fake->Type("\r\r\r");
  writesAllowed_ = GetParam();
  bool killed = false;
  try {
    ProcessTransferResults(CurrentRun().caller);
  } catch (const Killed&) {
    killed = true;
    CloseDirectory();
    CloseTransferResults();
  }
  writesAllowed_ = -1;
  if (!killed) {
    // The table must reach the last insert's write.
    EXPECT_LT(static_cast<int>(written_.size()), kCases) << written_;
    EXPECT_FALSE(Exists("BBS/NODE1/KORVANTE.PND"));
  }
  // The journal first, the credit after every log line, the inserts last.
  const size_t afterJournal = written_.find_first_not_of('J');
  if (afterJournal != std::string::npos) {
    EXPECT_EQ(written_.find('J', afterJournal), std::string::npos) << written_;
  }
  if (const size_t credit = written_.find('U'); credit != std::string::npos) {
    EXPECT_EQ(written_.find('L', credit), std::string::npos) << written_;
    EXPECT_EQ(written_.find_first_not_of('D', credit + 1), std::string::npos) << written_;
  }
  const bool journalled = CountOf(written_, "J") == 2;
  const bool credited = written_.find('U') != std::string::npos;

  // The next door on the node, at its start-up.
  ListPendingUploads();
  EXPECT_FALSE(Exists("BBS/NODE1/KORVANTE.PND"));

  const UserRecord stored = StoredUser();
  EXPECT_EQ(stored.uploadCount(), credited ? 2 : 0) << written_;
  for (const char* name : {"NEW1.ZIP", "NEW2.ZIP"}) {
    // A kill inside the journal's own writes comes before the log pass.
    if (journalled) {
      EXPECT_EQ(Listed(name), 1) << name << " " << written_;
    } else {
      EXPECT_LE(Listed(name), 1) << name << " " << written_;
    }
    if (credited) {
      EXPECT_EQ(Logged(name), 1) << name << " " << written_;
    } else {
      EXPECT_LE(Logged(name), 1) << name << " " << written_;
    }
  }
  EXPECT_EQ(Listed("OLD.ZIP"), 1);
  EXPECT_EQ(CountOf(log_.Text(), "not listed"), 0) << log_.Text();
  for (const FileEntry& e : Entries("UPLOADS")) {
    if (e.fileName() == "NEW1.ZIP") {
      EXPECT_EQ(e.description(), "");
    } else if (e.fileName() == "NEW2.ZIP") {
      EXPECT_EQ(TrimBlanks(e.description()), "Its own words");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PendingUploadsTest, ::testing::Range(0, kCases + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "KilledAtWrite" + test::CaseName(info.param);
                         });

// A journal with a damaged line: the sound lines are listed, the damaged
// one is named in the sysop's log, and the journal goes.
TEST_F(PendingUploadsTest, DamagedJournalLinesAreLeftOutAndTheRestListed) {
  Start();
  FileEntry entry;
  entry.setFileName("KEPT.ZIP");
  entry.setSizeBlocks(40);
  entry.setUploader(1);
  entry.setDateAdded({92, 3, 7});
  WritePendingUploads({{1, entry}});
  std::string journal = ReadHostFile("BBS/NODE1/KORVANTE.PND");
  WriteHostFile("BBS/NODE1/KORVANTE.PND",
                "1 XYZ BAD.ZIP\r\n" + journal + "99 " + journal.substr(2) + "\r\n\r\nnot a line");
  ListPendingUploads();
  EXPECT_EQ(Listed("KEPT.ZIP"), 1);
  EXPECT_EQ(Entries("UPLOADS").size(), 2u);
  EXPECT_EQ(CountOf(log_.Text(), "a damaged line of C:\\BBS\\NODE1\\KORVANTE.PND is left out"), 2)
      << log_.Text();
  EXPECT_EQ(CountOf(log_.Text(),
                    "upload KEPT.ZIP of an earlier run is not listed: FILEDIR.SL2 has "
                    "no area 99"),
            1);
  EXPECT_FALSE(Exists("BBS/NODE1/KORVANTE.PND"));
}

}  // namespace
}  // namespace korvante::transfer_test
