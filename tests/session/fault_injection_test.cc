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

#include <algorithm>
#include <filesystem>
#include <fstream>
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
      std::vector<fx::ResultLayout> records = {Result('S', "C:\\FILES\\GENERAL\\GALPHA.ZIP", "")};
      if (!upload.empty()) records.push_back(Result('R', upload, "Fresh upload"));
      fx::Bytes results = fx::BuildTransferResults(records);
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

  // How long the door waits between the upload area and the transfer (a
  // header lock it gives up on), so the keys after the transfer come after it.
  uint32_t beforeTransferTicks = 0;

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
      if (key == "UPLOADS\r") at += kAfterTransferTicks + kLineQuietTicks + beforeTransferTicks;
    }
    world.fake->HangUpWhenKeysRunOut(true);
    int code = ExitCodeOf([] { RunDoor(); });
    EndCall();
    return code;
  }
  // After a call's end (or its kill): keys it never read are not the next
  // call's.
  void EndCall() {
    ResetExitHandlers();
    world.fake->HangUpWhenKeysRunOut(false);
    for (int i = 0; i < 100; ++i) {
      world.fake->Idle(10);
      while (world.fake->KeyAvailable()) (void)world.fake->ReadKey();  // drained
    }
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
  // A transfer with no upload on the BBS as built: what the room its
  // uploads would need, made before the transfer, does to the upload area's
  // directory file; an insert's own reads and writes come after these.
  FileScript ReservationOnly() {
    WriteBbs();
    upload.clear();
    std::shared_ptr<FileScript> script = world.fake->Script("UPLOADS.SL2");
    EXPECT_EQ(TransferCall(), 0) << Screen();
    upload = "NEWUP.ZIP";
    const FileScript counts = *script;
    *script = FileScript{};
    return counts;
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
  // What the caller saw: the last screen may be the session's summary.
  EXPECT_EQ(CountOf(world.fake->CallerOutput(), c.report), 1) << world.fake->CallerOutput();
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
        // The directory cannot grow for the transfer's entries: the
        // transfer is refused before any data, nothing is credited, logged
        // or listed, the file is as before.
        FullDiskCase{"DirectoryEntry",
                     "UPLOADS.SL2",
                     0,
                     "Transfer refused: the BBS's disk is full.",
                     {},
                     [](FaultInjectionTest& t) {
                       EXPECT_EQ(t.transfers, 0);
                       EXPECT_EQ(t.Log(), "");
                       EXPECT_EQ(t.StoredCounts(), (std::pair<uint32_t, uint32_t>{0, 0}));
                       EXPECT_FALSE(t.Listed("UPLOADS", "NEWUP.ZIP"));
                     }}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- NODES.SL2 grown beside a writer that takes no lock

// The BBS writes node record 1 just after the door read the file's size
// (it takes no lock of the door's): the door's growth to the node count
// comes after it, and record 1 keeps every byte the BBS wrote.
TEST_F(FaultInjectionTest, NodeFileGrowsWithoutWritingOverAnotherWriter) {
  WriteBbs();
  const std::string nodes = world.Host("BBS/DATA/NODES.SL2");
  fx::WriteFileBytes(nodes, fx::BuildNodesFile(1));
  std::shared_ptr<FileScript> script = world.fake->Script("NODES.SL2");
  const fx::Bytes bbsRecord(128, 0xBB);
  script->afterSize = [&, done = false]() mutable {
    if (done) return;
    done = true;
    std::fstream file(nodes, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(128);
    file.write(reinterpret_cast<const char*>(bbsRecord.data()), 128);
  };
  EXPECT_EQ(Call({"Q", "x"}), 0) << Screen();
  script->afterSize = nullptr;
  const fx::Bytes after = fx::ReadFileBytes(nodes);
  ASSERT_EQ(after.size(), 3u * 128);  // records 0 to the node count
  EXPECT_TRUE(std::equal(bbsRecord.begin(), bbsRecord.end(), after.begin() + 128));
  EXPECT_TRUE(std::all_of(after.begin() + 256, after.end(), [](uint8_t b) { return b == 0; }));
}

// ---- an insert cut short at each of its writes

// A directory whose writes stop being taken some way through an
// insert: the WRITE line and exit code 2; what the insert left is either
// sound or exactly what korvante-check reports and --repair mends, and the
// next node's upload goes in.
TEST_F(FaultInjectionTest, InsertCutShortAtEachWrite) {
  const int writesBefore = ReservationOnly().writes;
  const int writesOfAnInsert = WholeUpload().writes;
  ASSERT_TRUE(Listed("UPLOADS", "NEWUP.ZIP"));
  ASSERT_GT(writesOfAnInsert, writesBefore + 2);
  for (int passed = writesBefore; passed < writesOfAnInsert; ++passed) {
    SCOPED_TRACE("writes taken: " + std::to_string(passed));
    UploadCutShort(passed);
    MendIfDamaged();
    NextNodeCallSucceeds();
  }
}

// The acceptance of the mend: an insert cut short at each of its writes,
// then the next node's upload, then korvante-check --repair. The files are
// clean, nothing is left over, and a further call's new-files list shows the
// next node's upload and, whenever the cut insert had written its entry's
// record, the cut one too.
TEST_F(FaultInjectionTest, InsertCutShortThenAnUploadThenRepairListsBoth) {
  const int writesBefore = ReservationOnly().writes;
  const int writesOfAnInsert = WholeUpload().writes;
  ASSERT_GT(writesOfAnInsert, writesBefore + 2);
  for (int passed = writesBefore; passed < writesOfAnInsert; ++passed) {
    SCOPED_TRACE("writes taken: " + std::to_string(passed));
    UploadCutShort(passed);
    // The door that ended there left its journal: the next call lists the
    // upload at its start, once, whatever the cut insert had written (the
    // repair frees a whole record of it that no link names).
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
    EXPECT_EQ(CountOf(out, "NEWUP.ZIP"), 1) << out;
  }
}

// ---- read errors in the middle of the walks

// Every read of the file may be the one that fails (31, a host I/O error,
// is not retried): the READ line and exit code 2 wherever it falls, in the
// name-tree walk or the date-list walk of the insert, or between its writes.
TEST_F(FaultInjectionTest, ReadErrorAnywhereInAnInsert) {
  const int readsBefore = ReservationOnly().reads;
  const int readsOfAnInsert = WholeUpload().reads;
  ASSERT_GT(readsOfAnInsert, readsBefore + 4);
  for (int passed = readsBefore; passed < readsOfAnInsert; ++passed) {
    SCOPED_TRACE("reads passed: " + std::to_string(passed));
    WriteBbs();
    // Not the name the last next call uploaded: the next door lists this
    // one from the journal the failed door left.
    upload = "NEWUP.ZIP";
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
  // The room for the uploads is made before the transfer, under the header
  // lock: the door gives up on it after 46 tries a half second apart.
  beforeTransferTicks = 46 * 9 + 20;
  EXPECT_EQ(TransferCall(), 0) << Screen();
  beforeTransferTicks = 0;
  const std::string out = world.fake->CallerOutput();
  // Once where the door makes room for the uploads before the transfer, once
  // at the insert.
  EXPECT_EQ(CountOf(out, "LOCK Error 33 on file C:\\BBS\\DATA\\UPLOADS.SL2"), 2) << out;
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

// ---- a node killed after a transfer, between its BBS log lines and its
// upload's entry

// Thrown from a write to stop the door there, as a kill would: the writes
// before it are on disk, none after it, and no exit handler runs.
struct Killed {};

// Killed at each write from the first BBS log line on: the next call on the
// node lists the upload once (with its own description), its log line and
// credit are there at most once, and once whenever the credit was written;
// the files are sound without a repair.
TEST_F(FaultInjectionTest, KilledAtEachWriteFromTheLogPassTheNextCallListsTheUploadOnce) {
  bool killed = true;
  for (int kill = 0; killed; ++kill) {
    SCOPED_TRACE("killed at write " + std::to_string(kill) + " of the log pass and after");
    WriteBbs();
    fs::remove(world.Host("BBS/DATA/BBS.LOG"));
    upload = "NEWUP.ZIP";
    std::string written;  // a letter per write made since the log pass began
    bool counting = false;
    auto hook = [&](char file) {
      counting = counting || file == 'L';
      if (!counting) return;
      if (static_cast<int>(written.size()) == kill) throw Killed{};
      written.push_back(file);
    };
    world.fake->Script("BBS.LOG")->beforeWrite = [&] { hook('L'); };
    world.fake->Script("USER.SL2")->beforeWrite = [&] { hook('U'); };
    world.fake->Script("UPLOADS.SL2")->beforeWrite = [&] { hook('D'); };
    killed = false;
    try {
      (void)TransferCall();
    } catch (const Killed&) {
      killed = true;
      EndCall();
    }
    const bool credited = written.find('U') != std::string::npos;
    const bool logged = CountOf(written, "L") == 2;
    NextNodeCallSucceeds();
    fx::Bytes bytes = fx::ReadFileBytes(world.Host("BBS/DATA/UPLOADS.SL2"));
    // Along the date list, as "New files" shows it (a record a killed
    // insert wrote and never linked is no listing: --repair frees it).
    int listed = 0;
    uint32_t n = fx::PeekU32(bytes, 16);
    for (int guard = 0; n != 0 && guard < 100; ++guard) {
      const size_t at = test::DirectoryRecordOffset(static_cast<int>(n));
      ASSERT_LE(at + 256, bytes.size()) << written;
      if (fx::PeekString(bytes, at + 17, 12) == "NEWUP.ZIP") {
        ++listed;
        EXPECT_EQ(fx::PeekString(bytes, at + 30, 40).rfind("Fresh upload", 0), 0u) << written;
      }
      n = fx::PeekU32(bytes, at + 13);
    }
    EXPECT_EQ(listed, 1) << written;
    EXPECT_EQ(CountOf(Log(), "U/L NEWUP.ZIP"), logged ? 1 : 0) << written;
    EXPECT_EQ(StoredCounts().first, credited ? 2u : 1u) << written;
    EXPECT_FALSE(fs::exists(world.Host("BBS/NODE1/KORVANTE.PND"))) << written;
  }
}

}  // namespace
}  // namespace korvante
