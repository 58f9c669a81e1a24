// Whole calls on the fake platform with files that fail on command: a full
// disk on each file the door writes, read errors in the middle of the walks,
// a lock another node never lets go of, a transfer program killed by a
// signal. Each ends with its clear report and exit code, and what is on disk
// afterwards is what the next node can read: korvante-check names anything
// inconsistent (and --repair mends it), and a next call on the same files
// lists, uploads and ends normally.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "session/session.h"
#include "terminal/input.h"
#include "transfer/launch.h"
#include "tests/support/command.h"
#include "tests/support/bbs_world.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
using test::BbsWorld;
using test::CountOf;
using test::ExitCodeOf;
using test::FileScript;
namespace fx = korvante::fixture;

using ToolRun = test::CommandRun;

// korvante-check on the BBS's data directory (and with --repair), drive C:
// mapped to the fake's root as the door saw it.
ToolRun CheckBbs(const std::string& root, bool repair = false) {
  std::string command = "KORVANTE_DRIVE_C=" + root + " " + KORVANTE_BINARY_DIR + "/korvante-check" +
                        (repair ? " --repair" : "") + " --bbs " + root + "/BBS/DATA";
  return test::RunCommand(command);
}

fx::EntryLayout Entry(const std::string& name, uint8_t day) {
  fx::EntryLayout e;
  e.fileName = name;
  e.description = "About " + name;
  e.sizeBlocks = 24;
  e.dateAdded = {92, 3, day};
  return e;
}

fx::ResultLayout Result(char direction, const std::string& name, const std::string& description) {
  fx::ResultLayout r;
  r.day = 7;
  r.month = 3;
  r.year = 1992;
  r.hour = 12;
  r.minute = 5;
  r.direction = direction;
  r.name = name;
  r.description = description;
  r.size = 4096;
  return r;
}

// Two nodes (so the header locks are real), a download area GENERAL and an
// upload area UPLOADS with a few entries each; BIMODEM.COM in the node's
// directory sends one file and receives one upload with its description.
class FaultInjectionTest : public ::testing::Test {
 public:
  void SetUp() override {
    world.config.nodeCount = 2;
    world.AddArea("GENERAL");
    world.AddArea("UPLOADS");
    test::WorldArea& general = world.areas[0];
    test::WorldArea& uploads = world.areas[1];
    const char* names[] = {"ALPHA.ZIP", "MIKE.ZIP",   "DELTA.ZIP", "TANGO.ZIP",
                           "BRAVO.ZIP", "YANKEE.ZIP", "KILO.ZIP"};
    uint8_t day = 1;
    for (const char* name : names) {
      general.entries.push_back(Entry(std::string("G") + name, day));
      uploads.entries.push_back(Entry(name, day));
      ++day;
    }
    world.WriteTextFile("BBS/NODE1/BIMODEM.COM", "stand-in\r\n");
    fs::create_directories(world.Host("FILES/UPLOADS"));
    world.fake->onExecute = [this](const std::string&, const std::string&) {
      ++transfers;
      listsWhenRun = ReadList("KORVANTE.DIR") + "|" + ReadList("KORVANTE.REJ");
      world.WriteTextFile("FILES/UPLOADS/" + upload, std::string(4096, 'u'));
      fx::Bytes results = fx::BuildTransferResults(
          {Result('S', "C:\\FILES\\GENERAL\\GALPHA.ZIP", ""), Result('R', upload, "Fresh upload")});
      results.resize(results.size() - resultCut);
      fx::WriteFileBytes(world.Host("BBS/NODE1/KORVANTE.LOG"), results);
      return ExecResult{dos::kOk, childStatus};
    };
  }

  // The BBS's files as built, and Bimodem's configuration beside CONFIG.SL2.
  void WriteBbs() {
    world.WriteFiles();
    fx::WriteFileBytes(world.Host("BBS/NODE1/BIMODEM.CFG"), fx::BuildBimodemConfig({}));
  }

  std::string ReadList(const std::string& name) {
    const std::string path = world.Host("BBS/NODE1/" + name);
    if (!fs::exists(path)) return "(none)";
    fx::Bytes bytes = fx::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }

  // One call: the keys, one per wait; the exit code of its end.
  int Call(const std::vector<std::string>& keys) {
    ResetExitHandlers();
    world.SetClock(12, 0);
    world.fake->ClearCallerOutput();
    // The keys after the upload area come once the transfer's pause is over
    // and the line has been quiet, as a caller at a prompt types them.
    uint32_t at = 0;
    for (const std::string& key : keys) {
      at += 5;
      world.fake->TypeAfterTicks(at, key);
      if (key == "UPLOADS\r") at += kAfterTransferTicks + kLineQuietTicks;
    }
    world.fake->HangUpWhenKeysRunOut(true);
    int code = ExitCodeOf([] { RunDoor(); });
    ResetExitHandlers();
    // Keys a call that ended early never read are not the next call's.
    world.fake->HangUpWhenKeysRunOut(false);
    for (int i = 0; i < 100; ++i) {
      world.fake->Idle(10);
      while (world.fake->KeyAvailable()) (void)world.fake->ReadKey();  // drained
    }
    return code;
  }
  // Begin, the upload area, the transfer's pause, Quit, the summary's pause.
  int TransferCall() { return Call({"B", "UPLOADS\r", "x", "Q", "x"}); }

  // The next node on the same files, with nothing failing: a new-files list
  // that walks every date list, an upload into UPLOADS, a normal end.
  void NextNodeCallSucceeds() {
    for (const char* name : {"NODES.SL2", "USER.SL2", "FILEDIR.SL2", "GENERAL.SL2", "UPLOADS.SL2",
                             "BBS.LOG", "BIMODEM.CFG", "KORVANTE.DIR", "KORVANTE.REJ"}) {
      *world.fake->Script(name) = FileScript{};
    }
    childStatus = 0;
    resultCut = 0;
    upload = "NEXTNODE.ZIP";
    EXPECT_EQ(Call({"N", "x", "x", "B", "UPLOADS\r", "x", "Q", "x"}), 0);
    const std::string out = world.fake->CallerOutput();
    EXPECT_NE(out.find("GKILO.ZIP"), std::string::npos) << "the list walked GENERAL\n" << out;
    EXPECT_NE(out.find("NEXTNODE.ZIP uploaded successfully..."), std::string::npos) << out;
    EXPECT_EQ(CountOf(out, "Error"), 0) << out;
    EXPECT_NE(out.find("Transfer statistic for this session:"), std::string::npos) << out;
    ExpectClean(CheckBbs(Root()));
  }

  std::string Root() const {
    std::string root = world.Host("");
    root.pop_back();
    return root;
  }
  // Every area's directory file was found and checked, and nothing is
  // damaged (a note, such as records an interrupted growth left off every
  // list, may stand beside the OK).
  static void ExpectClean(const ToolRun& check) {
    EXPECT_EQ(check.code, 0) << check.output;
    EXPECT_EQ(CountOf(check.output, "not checked"), 0) << check.output;
    EXPECT_EQ(CountOf(check.output, "UPLOADS (C:\\BBS\\DATA\\UPLOADS.SL2): OK"), 1) << check.output;
    EXPECT_EQ(CountOf(check.output, "GENERAL (C:\\BBS\\DATA\\GENERAL.SL2): OK"), 1) << check.output;
  }

  // What an interrupted insert left: korvante-check names the upload area's
  // file, --repair mends it (keeping a copy) and the files are clean after.
  // Returns whether anything needed mending.
  bool MendIfDamaged() {
    ToolRun check = CheckBbs(Root());
    if (check.code == 0) {
      ExpectClean(check);
      return false;
    }
    EXPECT_EQ(check.code, 1) << check.output;
    EXPECT_NE(check.output.find("UPLOADS.SL2"), std::string::npos) << check.output;
    ToolRun repair = CheckBbs(Root(), true);
    EXPECT_EQ(repair.code, 0) << check.output << repair.output;
    EXPECT_TRUE(fs::exists(world.Host("BBS/DATA/UPLOADS.SL2.bak"))) << repair.output;
    for (const auto& entry : fs::directory_iterator(world.Host("BBS/DATA"))) {
      if (entry.path().extension() != ".SL2") fs::remove(entry.path());  // the copies
    }
    ExpectClean(CheckBbs(Root()));
    mended += 1;
    return true;
  }

  std::string Screen() const { return world.ScreenText(); }
  std::string Log() {
    const std::string path = world.Host("BBS/DATA/BBS.LOG");
    if (!fs::exists(path)) return {};
    fx::Bytes bytes = fx::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }
  // The caller's upload and download counts in USER.SL2.
  std::pair<uint32_t, uint32_t> StoredCounts() {
    fx::Bytes bytes = fx::ReadFileBytes(world.Host("BBS/DATA/USER.SL2"));
    return {fx::PeekU32(bytes, 12 + 224), fx::PeekU32(bytes, 12 + 232)};
  }
  bool Listed(const std::string& area, const std::string& name) {
    fx::Bytes bytes = fx::ReadFileBytes(world.Host("BBS/DATA/" + area + ".SL2"));
    for (size_t at = test::DirectoryRecordOffset(1); at + 256 <= bytes.size(); at += 256) {
      if (bytes[at] != 0xFF && fx::PeekString(bytes, at + 17, 12) == name) return true;
    }
    return false;
  }

  // An upload on the BBS as built, nothing failing: what its call did to
  // the upload area's directory file.
  FileScript WholeUpload() {
    WriteBbs();
    std::shared_ptr<FileScript> script = world.fake->Script("UPLOADS.SL2");
    EXPECT_EQ(TransferCall(), 0) << Screen();
    return *script;
  }
  // An upload of NEWUP.ZIP on the BBS as built whose directory file takes
  // `passed` writes and then none (a full disk): the WRITE line and exit
  // code 2, as a node killed there would leave the file.
  void UploadCutShort(int passed) {
    WriteBbs();
    fs::remove(world.Host("BBS/DATA/BBS.LOG"));
    upload = "NEWUP.ZIP";
    *world.fake->Script("UPLOADS.SL2") = FileScript{};
    world.fake->Script("UPLOADS.SL2")->writeFault = {dos::kShortWrite, -1, passed};
    EXPECT_EQ(TransferCall(), 2) << Screen();
    EXPECT_EQ(CountOf(Screen(), "WRITE Error 101 on file C:\\BBS\\DATA\\UPLOADS.SL2"), 1)
        << Screen();
    *world.fake->Script("UPLOADS.SL2") = FileScript{};
  }

  // Whether the entry `name` of an area's directory file is named by a link
  // of the index header or of another record in use (an insert cut short
  // linked it somewhere).
  bool LinkedAnywhere(const std::string& area, const std::string& name) {
    fx::Bytes bytes = fx::ReadFileBytes(world.Host("BBS/DATA/" + area + ".SL2"));
    int32_t record = 0;
    for (int n = 1; test::DirectoryRecordOffset(n) + 256 <= bytes.size(); ++n) {
      const size_t at = test::DirectoryRecordOffset(n);
      if (bytes[at] != 0xFF && fx::PeekString(bytes, at + 17, 12) == name) record = n;
    }
    if (record == 0) return false;
    if (fx::PeekU32(bytes, 12) == static_cast<uint32_t>(record) ||
        fx::PeekU32(bytes, 16) == static_cast<uint32_t>(record)) {
      return true;
    }
    for (int n = 1; test::DirectoryRecordOffset(n) + 256 <= bytes.size(); ++n) {
      const size_t at = test::DirectoryRecordOffset(n);
      if (n == record || bytes[at] == 0xFF) continue;
      for (size_t link : {1, 5, 9, 13}) {
        if (fx::PeekU32(bytes, at + link) == static_cast<uint32_t>(record)) return true;
      }
    }
    return false;
  }

  BbsWorld world;
  int transfers = 0;
  std::string listsWhenRun;  // the two lists as Bimodem found them
  std::string upload = "NEWUP.ZIP";
  uint16_t childStatus = 0;
  size_t resultCut = 0;  // bytes missing from the end of the result file
  int mended = 0;        // calls after which --repair had something to mend
};

// ---- a full disk on each file the door writes

struct FullDiskCase {
  const char* what;
  const char* file;
  int exitCode;
  const char* report;  // on the node's screen
  std::function<void(FaultInjectionTest&)> prepare;
  std::function<void(FaultInjectionTest&)> after;
};

class FullDiskTest : public FaultInjectionTest,
                     public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskTest, EndsWithItsReportAndLeavesFilesTheNextNodeReads) {
  const FullDiskCase& c = GetParam();
  WriteBbs();
  if (c.prepare) c.prepare(*this);
  world.fake->Script(c.file)->shortWrite = 0;  // every write takes nothing
  EXPECT_EQ(TransferCall(), c.exitCode) << Screen();
  EXPECT_EQ(CountOf(Screen(), c.report), 1) << Screen();
  if (c.after) c.after(*this);
  ExpectClean(CheckBbs(Root()));
  NextNodeCallSucceeds();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskTest,
    ::testing::Values(
        // NODES.SL2 grows to the node count at start-up; nothing else is
        // written before it.
        FullDiskCase{"NodeFile", "NODES.SL2", 2, "WRITE Error 101 on file C:\\BBS\\DATA\\NODES.SL2",
                     [](FaultInjectionTest& t) {
                       fx::WriteFileBytes(t.world.Host("BBS/DATA/NODES.SL2"),
                                          fx::BuildNodesFile(1));
                     },
                     [](FaultInjectionTest& t) {
                       EXPECT_EQ(t.transfers, 0);
                       EXPECT_EQ(fs::file_size(t.world.Host("BBS/DATA/NODES.SL2")), 128u);
                       EXPECT_FALSE(fs::exists(t.world.Host("BBS/NODE1/KORVANTE.DIR")));
                     }},
        // The configuration is patched before Bimodem runs: nothing starts.
        FullDiskCase{"BimodemConfig",
                     "BIMODEM.CFG",
                     101,
                     "I/O error 101 on file BIMODEM.CFG",
                     {},
                     [](FaultInjectionTest& t) { EXPECT_EQ(t.transfers, 0); }},
        // The log lines went out before the caller's record: they stay, the
        // credit is lost with the record's write, the upload is not listed.
        FullDiskCase{"UserFile",
                     "USER.SL2",
                     2,
                     "WRITE Error 101 on file C:\\BBS\\DATA\\USER.SL2",
                     {},
                     [](FaultInjectionTest& t) {
                       EXPECT_EQ(CountOf(t.Log(), "\r\n"), 2);
                       EXPECT_EQ(t.StoredCounts(), (std::pair<uint32_t, uint32_t>{0, 0}));
                       EXPECT_FALSE(t.Listed("UPLOADS", "NEWUP.ZIP"));
                     }},
        // The directory must grow for the new entry: nothing of it is
        // written, the file is as before; logged and credited already.
        FullDiskCase{"DirectoryEntry",
                     "UPLOADS.SL2",
                     2,
                     "WRITE Error 101 on file C:\\BBS\\DATA\\UPLOADS.SL2",
                     {},
                     [](FaultInjectionTest& t) {
                       EXPECT_EQ(CountOf(t.Log(), "U/L NEWUP.ZIP"), 1);
                       EXPECT_EQ(t.StoredCounts(), (std::pair<uint32_t, uint32_t>{1, 1}));
                       EXPECT_FALSE(t.Listed("UPLOADS", "NEWUP.ZIP"));
                     }}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- an insert cut short at each of its writes

// A directory whose writes stop being taken some way through an
// insert: the WRITE line and exit code 2; what the insert left is either
// sound or exactly what korvante-check reports and --repair mends, and the
// next node's upload goes in.
TEST_F(FaultInjectionTest, InsertCutShortAtEachWrite) {
  const int writesOfAnInsert = WholeUpload().writes;
  ASSERT_TRUE(Listed("UPLOADS", "NEWUP.ZIP"));
  ASSERT_GT(writesOfAnInsert, 2);
  for (int passed = 0; passed < writesOfAnInsert; ++passed) {
    SCOPED_TRACE("writes taken: " + std::to_string(passed));
    UploadCutShort(passed);
    MendIfDamaged();
    NextNodeCallSucceeds();
  }
}

// The acceptance of the mend: an insert cut short at each of its writes,
// then the next node's upload, then korvante-check --repair. The files are
// clean, nothing is left over, and a further call's new-files list shows the
// next node's upload and, whenever the cut insert had linked its entry
// anywhere, the cut one too.
TEST_F(FaultInjectionTest, InsertCutShortThenAnUploadThenRepairListsBoth) {
  const int writesOfAnInsert = WholeUpload().writes;
  ASSERT_GT(writesOfAnInsert, 2);
  for (int passed = 0; passed < writesOfAnInsert; ++passed) {
    SCOPED_TRACE("writes taken: " + std::to_string(passed));
    UploadCutShort(passed);
    const bool linked = LinkedAnywhere("UPLOADS", "NEWUP.ZIP");

    upload = "NEXTNODE.ZIP";
    EXPECT_EQ(TransferCall(), 0) << Screen();
    ToolRun repair = CheckBbs(Root(), true);
    EXPECT_EQ(repair.code, 0) << repair.output;
    for (const auto& entry : fs::directory_iterator(world.Host("BBS/DATA"))) {
      if (entry.path().extension() != ".SL2") fs::remove(entry.path());  // the copies
    }
    ToolRun check = CheckBbs(Root());
    ExpectClean(check);
    EXPECT_EQ(CountOf(check.output, "neither indexed"), 0) << check.output;

    EXPECT_EQ(Call({"N", "x", "x", "x", "Q", "x"}), 0);
    const std::string out = world.fake->CallerOutput();
    EXPECT_EQ(CountOf(out, "NEXTNODE.ZIP"), 1) << out;
    EXPECT_EQ(CountOf(out, "NEWUP.ZIP"), linked ? 1 : 0) << out;
  }
}

// ---- read errors in the middle of the walks

// Every read of the file may be the one that fails (31, a host I/O error,
// is not retried): the READ line and exit code 2 wherever it falls, in the
// name-tree walk or the date-list walk of the insert, or between its writes.
TEST_F(FaultInjectionTest, ReadErrorAnywhereInAnInsert) {
  const int readsOfAnInsert = WholeUpload().reads;
  ASSERT_GT(readsOfAnInsert, 4);
  for (int passed = 0; passed < readsOfAnInsert; ++passed) {
    SCOPED_TRACE("reads passed: " + std::to_string(passed));
    WriteBbs();
    *world.fake->Script("UPLOADS.SL2") = FileScript{};
    world.fake->Script("UPLOADS.SL2")->readFault = {dos::kGeneralFailure, -1, passed};
    EXPECT_EQ(TransferCall(), 2) << Screen();
    EXPECT_EQ(CountOf(Screen(), "READ Error 31 on file C:\\BBS\\DATA\\UPLOADS.SL2"), 1) << Screen();
    *world.fake->Script("UPLOADS.SL2") = FileScript{};
    MendIfDamaged();
    NextNodeCallSucceeds();
  }
}

struct WalkReadCase {
  const char* what;
  const char* file;
  std::vector<std::string> keys;
};

class WalkReadErrorTest : public FaultInjectionTest,
                          public ::testing::WithParamInterface<WalkReadCase> {};

// The name-tree walk of FILEDIR.SL2 at start-up and the date-list walk of
// the new-files list only read: a failing read at any step ends the door
// with the READ line, and nothing of the BBS's files has changed.
TEST_P(WalkReadErrorTest, ReadErrorAtEachStepEndsTheDoorChangingNothing) {
  const WalkReadCase& c = GetParam();
  int reads = 0;
  {
    WriteBbs();
    std::shared_ptr<FileScript> script = world.fake->Script(c.file);
    ASSERT_EQ(Call(c.keys), 0) << Screen();
    reads = script->reads;
  }
  ASSERT_GT(reads, 3);
  const std::string data = world.Host("BBS/DATA/");
  for (int passed = 1; passed < reads; ++passed) {
    SCOPED_TRACE("reads passed: " + std::to_string(passed));
    WriteBbs();
    const fx::Bytes general = fx::ReadFileBytes(data + "GENERAL.SL2");
    const fx::Bytes areas = fx::ReadFileBytes(data + "FILEDIR.SL2");
    const fx::Bytes users = fx::ReadFileBytes(data + "USER.SL2");
    *world.fake->Script(c.file) = FileScript{};
    world.fake->Script(c.file)->readFault = {dos::kGeneralFailure, -1, passed};
    EXPECT_EQ(Call(c.keys), 2) << Screen();
    EXPECT_EQ(CountOf(Screen(), std::string("READ Error 31 on file C:\\BBS\\DATA\\") + c.file), 1)
        << Screen();
    EXPECT_EQ(fx::ReadFileBytes(data + "GENERAL.SL2"), general);
    EXPECT_EQ(fx::ReadFileBytes(data + "FILEDIR.SL2"), areas);
    EXPECT_EQ(fx::ReadFileBytes(data + "USER.SL2"), users);
  }
  NextNodeCallSucceeds();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkReadErrorTest,
    ::testing::Values(WalkReadCase{"AreaTree", "FILEDIR.SL2", {"Q", "x"}},
                      WalkReadCase{"DateList", "GENERAL.SL2", {"N", "x", "x", "Q", "x"}}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- a lock that is never released

// Another node holds the upload area's header lock and never lets go: after
// its retries the door cannot read the header, so it reports the LOCK line
// and "Error opening UPLOADS" and leaves the file alone; the transfer's
// bookkeeping stands and the session goes on.
TEST_F(FaultInjectionTest, HeaderLockNeverReleasedSkipsTheInsertOnly) {
  WriteBbs();
  const fx::Bytes before = fx::ReadFileBytes(world.Host("BBS/DATA/UPLOADS.SL2"));
  test::LockHolder other(world.Host("BBS/DATA/UPLOADS.SL2"), 0, 12);
  ASSERT_TRUE(other.locked());
  EXPECT_EQ(TransferCall(), 0) << Screen();
  const std::string out = world.fake->CallerOutput();
  EXPECT_EQ(CountOf(out, "LOCK Error 33 on file C:\\BBS\\DATA\\UPLOADS.SL2"), 1) << out;
  EXPECT_EQ(CountOf(out, "Error opening UPLOADS"), 1) << out;
  EXPECT_NE(out.find("Transfer statistic for this session:"), std::string::npos) << out;
  EXPECT_EQ(CountOf(Log(), "U/L NEWUP.ZIP"), 1);
  EXPECT_EQ(StoredCounts(), (std::pair<uint32_t, uint32_t>{1, 1}));
  EXPECT_EQ(fx::ReadFileBytes(world.Host("BBS/DATA/UPLOADS.SL2")), before);
  other.Kill();
  NextNodeCallSucceeds();
}

// The area list's header lock held for good: the areas cannot be loaded,
// so no list offers anything and no upload area can be chosen; the door
// says so at the prompt and the session goes on without a transfer.
TEST_F(FaultInjectionTest, AreaListLockNeverReleasedOffersNoArea) {
  WriteBbs();
  test::LockHolder other(world.Host("BBS/DATA/FILEDIR.SL2"), 0, 12);
  ASSERT_TRUE(other.locked());
  EXPECT_EQ(Call({"B", "UPLOADS\r", "\r", "Q", "x"}), 0) << Screen();
  const std::string out = world.fake->CallerOutput();
  EXPECT_GE(CountOf(out, "LOCK Error 33 on file C:\\BBS\\DATA\\FILEDIR.SL2"), 1) << out;
  EXPECT_NE(out.find("Directory not found or not available."), std::string::npos) << out;
  EXPECT_EQ(transfers, 0);
  EXPECT_EQ(ReadList("KORVANTE.DIR"), "");
  other.Kill();
  NextNodeCallSucceeds();
}

// ---- the transfer program killed by a signal

// A status word with a termination type (the child died of SIGKILL) is no
// exit code of Bimodem's: "Unknow error encountered..." and the session goes
// on. Its result file lies half written; the next transfer removes it
// before Bimodem runs, so no record of it is ever taken as this call's.
TEST_F(FaultInjectionTest, TransferKilledBySignalIsAnUnknownError) {
  WriteBbs();
  childStatus = 0x0100 | 9;
  resultCut = 100;
  EXPECT_EQ(TransferCall(), 0) << Screen();
  const std::string out = world.fake->CallerOutput();
  EXPECT_NE(out.find("Transfer aborted.  Unknow error encountered..."), std::string::npos) << out;
  EXPECT_NE(out.find("Transfer statistic for this session:"), std::string::npos) << out;
  NextNodeCallSucceeds();
  // The next call's records only: one download, one upload.
  EXPECT_EQ(CountOf(Log(), "U/L NEXTNODE.ZIP"), 1);
  EXPECT_EQ(CountOf(Log(), "U/L NEWUP.ZIP"), 0);
}

// ---- the transfer's bookkeeping whatever fails

// A BBS log that takes nothing never stops the crediting and the listing:
// the failure is reported once and the call ends normally.
TEST_F(FaultInjectionTest, FullBbsLogStillCreditsAndLists) {
  WriteBbs();
  world.fake->Script("BBS.LOG")->shortWrite = 0;
  EXPECT_EQ(TransferCall(), 0) << Screen();
  const std::string out = world.fake->CallerOutput();
  EXPECT_LE(CountOf(out, "BBS.LOG"), 1) << out;  // once, here or in the sysop's log
  EXPECT_EQ(StoredCounts(), (std::pair<uint32_t, uint32_t>{1, 1}));
  EXPECT_TRUE(Listed("UPLOADS", "NEWUP.ZIP"));
  EXPECT_EQ(Log(), "");
  NextNodeCallSucceeds();
}

struct ListFaultCase {
  const char* what;
  const char* file;
  bool transferRuns;  // false: refused, Bimodem never started
};

class ListFaultTest : public FaultInjectionTest,
                      public ::testing::WithParamInterface<ListFaultCase> {};

// A list the disk cut short never reaches Bimodem as if it were whole: a
// download list is removed (no downloads offered), and without a whole
// reject list the transfer is refused.
TEST_P(ListFaultTest, CutListNeverReachesBimodem) {
  const ListFaultCase& c = GetParam();
  WriteBbs();
  // No drive offered: every area's directory goes into the reject list too.
  world.fake->SetArguments({"/D"});
  world.fake->Script(c.file)->shortWrite = 3;
  EXPECT_EQ(TransferCall(), 0) << Screen();
  EXPECT_EQ(transfers, c.transferRuns ? 1 : 0) << Screen();
  if (c.transferRuns) {
    EXPECT_EQ(listsWhenRun.substr(0, listsWhenRun.find('|')), "(none)") << listsWhenRun;
  }
  EXPECT_FALSE(fs::exists(world.Host(std::string("BBS/NODE1/") + c.file)));
  world.fake->SetArguments({"/C"});
  NextNodeCallSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Cases, ListFaultTest,
                         ::testing::Values(ListFaultCase{"DownloadList", "KORVANTE.DIR", true},
                                           ListFaultCase{"RejectList", "KORVANTE.REJ", false}),
                         [](const auto& info) { return std::string(info.param.what); });

// A transfer program killed after its first file: what completed before
// the kill is logged, credited and listed; the record it was writing when it
// died, cut short, is not taken.
TEST_F(FaultInjectionTest, TransferKilledBySignalKeepsWhatCompleted) {
  WriteBbs();
  childStatus = 0x0100 | 9;
  resultCut = 100;  // the upload's record is cut: only the download completed
  EXPECT_EQ(TransferCall(), 0) << Screen();
  EXPECT_NE(world.fake->CallerOutput().find("Unknow error encountered..."), std::string::npos);
  EXPECT_EQ(CountOf(Log(), "D/L GALPHA.ZIP"), 1);
  EXPECT_EQ(CountOf(Log(), "U/L NEWUP.ZIP"), 0);
  EXPECT_EQ(StoredCounts(), (std::pair<uint32_t, uint32_t>{0, 1}));
  EXPECT_FALSE(Listed("UPLOADS", "NEWUP.ZIP"));
  NextNodeCallSucceeds();
}

}  // namespace
}  // namespace korvante
