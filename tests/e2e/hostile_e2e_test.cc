// The real door started or run in a hostile way: with a standard descriptor
// closed, under a file-size limit, and on a line whose reader stops reading.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/count.h"
#include "tests/support/door_process.h"
#include "tools/fixture/bbs_builder.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;
namespace fx = korvante::fixture;
using test::CountOf;
using test::DoorOptions;
using test::DoorProcess;

using test::kWaitMs;
const char* const kMenu = " Begin  New  Help  Quit";

std::string ReadText(const std::string& path) { return test::ReadFileText(path); }

// Every file under dir with its bytes and modification time.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    ::stat(entry.path().c_str(), &st);
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    files[entry.path().string()] =
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" + bytes;
  }
  return files;
}

// The files added, changed or removed between two snapshots.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, state] : after) {
    auto found = before.find(path);
    if (found == before.end() || found->second != state) changed.push_back(path);
  }
  for (const auto& [path, state] : before) {
    if (after.count(path) == 0) changed.push_back(path);
  }
  return changed;
}

// The door on the demo BBS, started by sh with a redirection before exec.
DoorOptions ThroughShell(const test::DemoBbs& demo, const std::string& before,
                         const std::string& redirections) {
  DoorOptions o = test::DemoDoorOptions(demo);
  o.program = "/bin/sh";
  o.args = {"-c", before + "exec \"$0\" \"$1\" " + redirections, test::DoorBinary(), demo.argument};
  return o;
}

std::string LinkOf(pid_t pid, int fd) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error)
      .string();
}

bool TerminalIsCooked(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  struct termios t {};
  const bool ok = ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0 && (t.c_lflag & ICANON) != 0;
  ::close(fd);
  return ok;
}

struct ClosedCase {
  const char* what;
  const char* redirections;
};

class StandardDescriptorsE2eTest : public ::testing::TestWithParam<ClosedCase> {};

// At the main menu: Q, the summary's Enter, and the door's clean end.
void QuitFromMenu(DoorProcess& door) {
  ASSERT_TRUE(door.Send("Q"));
  ASSERT_TRUE(door.WaitForText("Press [ENTER]:", kWaitMs)) << door.ScreenText();
  ASSERT_TRUE(door.Send("\r"));
  EXPECT_EQ(door.WaitExit(kWaitMs), 0);
}

// No caller: the door ends at once, having written nothing anywhere, and
// above all not the screen into CONFIG.SL2 or keys read from it.
TEST_P(StandardDescriptorsE2eTest, ClosedInputOrOutputEndsAtOnceTouchingNothing) {
  test::DemoBbs demo = test::MakeDemoBbs(std::vector<std::string>{});
  ASSERT_TRUE(demo.ok) << demo.output;
  const auto before = Snapshot(demo.dir);
  DoorProcess door(ThroughShell(demo, "", GetParam().redirections));
  ASSERT_TRUE(door.started()) << door.startError();
  EXPECT_EQ(door.WaitExit(kWaitMs), 0);
  EXPECT_EQ(door.Output(), "");
  // No KORVANTE.DIR or .REJ, CONFIG.SL2 and NODES.SL2 as they were.
  EXPECT_EQ(Changed(before, Snapshot(demo.dir)), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardDescriptorsE2eTest,
                         ::testing::Values(ClosedCase{"Output", "1>&-"},
                                           ClosedCase{"Input", "0<&-"},
                                           ClosedCase{"InputAndOutput", "0<&- 1>&-"},
                                           ClosedCase{"AllThree", "0<&- 1>&- 2>&-"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(StandardDescriptorsE2eTest, ClosedErrorOutputIsNullAndTheSessionRuns) {
  test::DemoBbs demo = test::MakeDemoBbs(std::vector<std::string>{});
  ASSERT_TRUE(demo.ok) << demo.output;
  DoorProcess door(ThroughShell(demo, "", "2>&-"));
  ASSERT_TRUE(door.started()) << door.startError();
  ASSERT_TRUE(door.WaitForText(kMenu, kWaitMs)) << door.ScreenText();
  // The door has its BBS files open now; none of them took 0, 1 or 2.
  EXPECT_EQ(LinkOf(door.pid(), 2), "/dev/null");
  EXPECT_EQ(LinkOf(door.pid(), 0), door.TerminalName());
  EXPECT_EQ(LinkOf(door.pid(), 1), door.TerminalName());
  ASSERT_NO_FATAL_FAILURE(QuitFromMenu(door));
}

// The door under a file-size limit of `blocks` 512-byte blocks, its remote
// side uploading NEWONE.ZIP (100 bytes) with the description given.
DoorOptions UnderFileSizeLimit(const test::DemoBbs& demo, uintmax_t blocks,
                               const std::string& description) {
  std::ofstream(demo.dir + "/script.txt") << "upload NEWONE.ZIP 100 " << description << "\n";
  DoorOptions o = ThroughShell(demo, "ulimit -f " + std::to_string(blocks) + " && ", "");
  o.env.emplace_back("BIMODEM_REMOTE", demo.dir + "/script.txt");
  return o;
}

// From the menu into a transfer with UPLOADS as the upload area.
void StartUpload(DoorProcess& door) {
  ASSERT_TRUE(door.started()) << door.startError();
  ASSERT_TRUE(door.WaitForText(kMenu, kWaitMs)) << door.ScreenText();
  ASSERT_TRUE(door.Send("B"));
  ASSERT_TRUE(door.WaitForText("Enter Dir Name [? for List]:", kWaitMs)) << door.ScreenText();
  ASSERT_TRUE(door.Send("UPLOADS\r"));
}

// A directory file that must grow beyond the file-size limit (as on a full
// disk) for the transfer's uploads: the transfer is refused before any data,
// with a line to the caller and to the sysop's log, nothing is credited or
// logged, the file is still sound, and the call goes on.
TEST(FileSizeLimitE2eTest, DirectoryThatCannotGrowRefusesTheTransferBeforeAnyData) {
  test::DemoBbs demo = test::MakeDemoBbs({"--bimodem", test::BinaryDir() + "/BIMODEM.COM"});
  ASSERT_TRUE(demo.ok) << demo.output;
  const std::string uploads = demo.dir + "/data/UPLOADS.SL2";
  const auto size = fs::file_size(uploads);
  // Room for less than the 16 records the free list grows by; every other
  // file the run writes is smaller.
  const auto blocks = (size + 511) / 512;
  ASSERT_LT(blocks * 512, size + 16 * 256);
  const std::string sysopLog = demo.dir + "/sysop.log";
  DoorOptions options = UnderFileSizeLimit(demo, blocks, "One that does not fit");
  options.env.emplace_back("KORVANTE_LOG", sysopLog);
  DoorProcess door(options);
  ASSERT_NO_FATAL_FAILURE(StartUpload(door));
  ASSERT_TRUE(door.WaitForText("Transfer refused: the BBS's disk is full.", kWaitMs))
      << door.ScreenText();
  ASSERT_TRUE(door.WaitForText("Press [ENTER]:", kWaitMs)) << door.ScreenText();
  ASSERT_TRUE(door.Send("\r"));
  ASSERT_TRUE(door.WaitForText(kMenu, kWaitMs)) << door.ScreenText();
  ASSERT_NO_FATAL_FAILURE(QuitFromMenu(door));
  EXPECT_TRUE(TerminalIsCooked(door.TerminalName()));
  EXPECT_NE(ReadText(sysopLog).find("the directory file of area UPLOADS cannot grow for a "
                                    "transfer's uploads (the transfer is refused) at " +
                                    uploads),
            std::string::npos)
      << ReadText(sysopLog);
  EXPECT_EQ(CountOf(ReadText(demo.dir + "/data/BBS.LOG"), "NEWONE.ZIP"), 0);
  // The transfer program never ran: it would have left its result file.
  const std::string results = demo.nodeDir + "/KORVANTE.LOG";
  EXPECT_TRUE(!fs::exists(results) || fs::file_size(results) == 0);
  const test::CommandRun check = test::RunCommand(test::BinaryDir() + "/korvante-check " + uploads);
  EXPECT_EQ(check.code, 0) << check.output;
}

// A BBS log on a full disk (here: already past the file-size limit, so
// every line is refused) stops nothing: the caller is told once, the upload
// is credited and listed, the log keeps what it had, and the call ends as
// usual.
TEST(FileSizeLimitE2eTest, FullBbsLogStillCreditsAndLists) {
  test::DemoBbs demo = test::MakeDemoBbs({"--bimodem", test::BinaryDir() + "/BIMODEM.COM"});
  ASSERT_TRUE(demo.ok) << demo.output;
  const std::string uploads = demo.dir + "/data/UPLOADS.SL2";
  const std::string users = demo.dir + "/data/USER.SL2";
  // Room for the directory to grow by its 16 records; the log is beyond it.
  const auto blocks = (fs::file_size(uploads) + 16 * 256 + 4096) / 512;
  ASSERT_GT(blocks * 512, fs::file_size(users));
  const std::string oldLog(blocks * 512 + 100, 'x');
  std::ofstream(demo.dir + "/data/BBS.LOG", std::ios::binary) << oldLog;
  const auto uploadCount = [&] {
    const fx::Bytes b = fx::ReadFileBytes(users);
    const uint32_t first = b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24;
    const size_t at = first + 224;  // user 1's upload count
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  };
  const uint32_t before = uploadCount();
  DoorProcess door(UnderFileSizeLimit(demo, blocks, "Sent on a full disk"));
  ASSERT_NO_FATAL_FAILURE(StartUpload(door));
  ASSERT_TRUE(door.WaitForText("Press [ENTER]:", 20000)) << door.ScreenText();
  EXPECT_EQ(CountOf(door.Output(), "Error writing BBS log..."), 1) << door.ScreenText();
  ASSERT_TRUE(door.Send("\r"));
  ASSERT_TRUE(door.WaitForText(kMenu, kWaitMs)) << door.ScreenText();
  ASSERT_NO_FATAL_FAILURE(QuitFromMenu(door));
  EXPECT_EQ(door.TermSignal(), 0);
  EXPECT_EQ(uploadCount(), before + 1);
  EXPECT_EQ(ReadText(demo.dir + "/data/BBS.LOG"), oldLog);
  const test::CommandRun check = test::RunCommand(test::BinaryDir() + "/korvante-check " + uploads);
  EXPECT_EQ(check.code, 0) << check.output;
  const fx::Bytes listed = fx::ReadFileBytes(uploads);
  EXPECT_NE(std::string(listed.begin(), listed.end()).find("NEWONE.ZIP"), std::string::npos);
}

// A transfer program that dies of SIGKILL: its status is no exit code of
// Bimodem's, so the caller reads "Unknow error encountered...", and the door
// lives on with the terminal taken again (keys still reach it raw).
// The transfer program killed by a signal with half a result record
// written: the caller is told, the session runs on with its terminal as it
// was, and nothing of the run is logged, listed or left unsound.
TEST(KilledTransferE2eTest, TransferProgramKilledBySignalLeavesTheSessionRunning) {
  test::DemoBbs demo = test::MakeDemoBbs(std::vector<std::string>{});
  ASSERT_TRUE(demo.ok) << demo.output;
  const std::string program = demo.nodeDir + "/BIMODEM.COM";
  std::ofstream(program) << "#!/bin/sh\nprintf 'half a record' > KORVANTE.LOG\nkill -KILL $$\n";
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  DoorProcess door(test::DemoDoorOptions(demo));
  ASSERT_NO_FATAL_FAILURE(StartUpload(door));
  ASSERT_TRUE(door.WaitForText("Unknow error encountered...", kWaitMs)) << door.ScreenText();
  ASSERT_TRUE(door.WaitForText("Press [ENTER]:", kWaitMs)) << door.ScreenText();
  EXPECT_FALSE(TerminalIsCooked(door.TerminalName()));
  ASSERT_TRUE(door.Send("\r"));
  ASSERT_TRUE(door.WaitForText(kMenu, kWaitMs)) << door.ScreenText();
  ASSERT_NO_FATAL_FAILURE(QuitFromMenu(door));
  EXPECT_TRUE(TerminalIsCooked(door.TerminalName()));
  // Nothing of the killed run was logged or listed.
  EXPECT_FALSE(fs::exists(demo.dir + "/data/BBS.LOG"));
  std::string check = "env";
  for (const auto& [name, value] : demo.env) check += " " + name + "=" + value;
  check += " " + test::BinaryDir() + "/korvante-check --bbs " + demo.dir + "/data";
  const test::CommandRun run = test::RunCommand(check);
  const std::string& report = run.output;
  EXPECT_EQ(run.code, 0) << report;
  EXPECT_EQ(CountOf(report, "not checked"), 0) << report;
  EXPECT_NE(report.find("UPLOADS (E:\\data\\UPLOADS.SL2): OK"), std::string::npos) << report;
}

}  // namespace
}  // namespace korvante
