// Transfers over the lines callers really have: the door behind socat with
// telnet on, korvante-transfer as BIMODEM.COM, and the caller's lrzsz behind
// a telnet client at the far end of the kit's delay line (a bandwidth cap
// and a one-way delay). Each file arrives whole and is logged and credited
// once. Then the ends that leave the caller's program sending: the time
// limit cutting a download mid-file on a slow line, and the transfer program
// killed mid-upload; none of its bytes is ever a key at the door.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/support/count.h"
#include "tests/support/delay_line.h"
#include "tests/support/door_process.h"
#include "tests/support/param_names.h"
#include "tests/support/socat_door.h"
#include "tests/support/socket_bbs.h"
#include "tests/support/telnet_client.h"
#include "tests/support/transfer_texts.h"
#include "tools/fixture/bbs_builder.h"
#include "tools/fixture/layout.h"

namespace korvante {
namespace {

namespace fx = korvante::fixture;
namespace fs = std::filesystem;
using test::DelayLine;
using test::LineShape;
using test::SocketBbs;
using test::TelnetClient;

// The door's screens take seconds at 2,400 bit/s.
constexpr int kSlowWaitMs = 120000;
using test::kDownloadPrompt;
using test::kStartDownload;
using test::kStartUpload;
const char* const kPressEnter = "ENTER";
const char* const kMenuTitle = "Begin Bimodem Transfer";

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// The user record's fields the transfers credit.
constexpr size_t kUploadK = 220, kUploads = 224, kDownloadK = 228, kDownloads = 232;

class SlowLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socat_ = test::FindTool("socat");
    sz_ = test::FindTool("sz");
    rz_ = test::FindTool("rz");
    if (socat_.empty() || sz_.empty() || rz_.empty()) {
      GTEST_SKIP() << "socat and lrzsz are needed (tools/install-build-deps.sh installs them)";
    }
    transfer_ = test::BinaryDir() + "/korvante-transfer";
    ASSERT_EQ(::access(transfer_.c_str(), X_OK), 0) << transfer_;
    fs::create_directories(bbs_.Path("caller"));
    bbs_.user.downloadKilobytes = 100;
    bbs_.user.uploadKilobytes = 200;
    bbs_.user.downloadCount = 3;
    bbs_.user.uploadCount = 4;
  }

  // The door listening with program as BIMODEM.COM, reached through a line
  // of that shape.
  void Listen(const LineShape& shape, const std::string& program) {
    const int port = bbs_.Listen(socat_, program);
    ASSERT_GT(port, 0) << bbs_.door().Errors();
    line_ = std::make_unique<DelayLine>(port, shape);
    ASSERT_TRUE(line_->ok());
  }
  // A shell script in the BBS's folder as BIMODEM.COM: body runs with the
  // door's arguments, $TRANSFER naming korvante-transfer.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = bbs_.Path(name);
    bbs_.WriteFile(name, "#!/bin/sh\nTRANSFER=" + transfer_ + "\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // From the menu to the transfer program's download prompt; *at: where its text starts.
  void ToDownloadPrompt(TelnetClient& caller, size_t* at) {
    ASSERT_TRUE(caller.ok());
    ASSERT_TRUE(SocketBbs::Begin(caller, "UPLOADS", kSlowWaitMs)) << caller.data();
    *at = caller.data().size();
    ASSERT_TRUE(caller.WaitFor(kDownloadPrompt, kSlowWaitMs, *at)) << caller.data().substr(*at);
  }
  // Chooses name for download (empty: none) and waits for the prompt of
  // the direction wanted; the offset right after it.
  size_t Choose(TelnetClient& caller, const std::string& name, const char* startPrompt) {
    size_t at = 0;
    ToDownloadPrompt(caller, &at);
    if (!name.empty()) {
      EXPECT_TRUE(caller.Send(name + "\r"));
      EXPECT_TRUE(caller.WaitFor(kDownloadPrompt, kSlowWaitMs, at + 1)) << caller.data().substr(at);
      at = caller.data().size();
    }
    EXPECT_TRUE(caller.Send("\r"));
    EXPECT_TRUE(caller.WaitFor(startPrompt, kSlowWaitMs, at)) << caller.data().substr(at);
    return caller.data().find(startPrompt, at) + std::string(startPrompt).size();
  }
  // The results' pause, back to the menu (which must not have been chosen
  // before), and out of the door.
  void FinishAndQuit(TelnetClient& caller, size_t from) {
    ASSERT_TRUE(caller.WaitFor(kPressEnter, kSlowWaitMs, from)) << caller.data().substr(from);
    caller.WaitForQuiet(3000);
    const std::string before = caller.data().substr(from);
    EXPECT_EQ(before.find(kMenuTitle), std::string::npos) << "the pause was answered:\n" << before;
    size_t at = caller.data().size();
    ASSERT_TRUE(caller.Send("\r"));
    ASSERT_TRUE(caller.WaitFor(kMenuTitle, kSlowWaitMs, at)) << caller.data().substr(at);
    caller.WaitForQuiet(2000);
    const std::string menu = caller.data().substr(at);
    EXPECT_EQ(menu.find("Enter Dir Name"), std::string::npos) << "the menu was chosen:\n" << menu;
    at = caller.data().size();
    ASSERT_TRUE(caller.Send("Q"));
    ASSERT_TRUE(caller.WaitFor("Thank you for using Korvante!", kSlowWaitMs, at))
        << caller.data().substr(at);
    ASSERT_TRUE(caller.WaitFor(kPressEnter, kSlowWaitMs, at));
    ASSERT_TRUE(caller.Send("\r"));
    EXPECT_EQ(bbs_.door().DoorExit(kSlowWaitMs), 0) << bbs_.door().Errors();
  }

  std::string Log() const { return test::ReadFileText(bbs_.Path("data/BBS.LOG")); }
  std::string CallerErrors() const { return test::ReadFileText(bbs_.Path("caller.err")); }
  // The description stored for name in the upload area, or nullopt.
  std::optional<std::string> Description(const std::string& name) const {
    namespace d = fx::layout::directory;
    const fx::Bytes dir = fx::ReadFileBytes(bbs_.Path("data/UPLOADS.SL2"));
    for (size_t rec = d::kFirstRecord; rec + d::kRecordSize <= dir.size(); rec += d::kRecordSize) {
      if (fx::PeekString(dir, rec + fx::layout::index::kName, d::kFileNameMax) == name) {
        return fx::PeekString(dir, rec + d::kDescriptionText, d::kDescriptionMax);
      }
    }
    return std::nullopt;
  }

  std::string socat_, sz_, rz_, transfer_;
  SocketBbs bbs_{"kvt-sl", {{"GAMES", {}}, {"UPLOADS", {}}}};
  std::unique_ptr<DelayLine> line_;
};

struct LineCase {
  const char* name;
  double bytesPerSecond;
  int oneWayDelayMs;
  bool download;
  size_t kilobytes;
  const char* subpackets;  // sz's option for its subpacket size, or nullptr
};

class LineTest : public SlowLineTest, public ::testing::WithParamInterface<LineCase> {};

// One file each way over each line: whole, logged once, credited once.
TEST_P(LineTest, FileArrivesWholeAndIsLoggedAndCreditedOnce) {
  const LineCase& c = GetParam();
  LineShape shape;
  shape.bytesPerSecond = c.bytesPerSecond;
  shape.oneWayDelayMs = c.oneWayDelayMs;
  ASSERT_NO_FATAL_FAILURE(Listen(shape, transfer_));
  const std::string content = RandomBytes(c.kilobytes * 1024, 77);
  TelnetClient caller(line_->port());
  const std::string name = c.download ? "SLOW.BIN" : "SLOWUP.BIN";
  size_t from = 0;
  TelnetClient::Run run;
  if (c.download) {
    bbs_.WriteFile("GAMES/" + name, content);
    from = Choose(caller, "slow.bin", kStartDownload);
    run =
        caller.RunProgram({rz_, "-b", "-y"}, bbs_.Path("caller"), bbs_.Path("caller.err"), from, 0);
  } else {
    bbs_.WriteFile("caller/" + name, content);
    from = Choose(caller, "", kStartUpload);
    std::vector<std::string> argv = {sz_, "-b"};
    if (c.subpackets != nullptr) argv.push_back(c.subpackets);
    argv.push_back(name);
    run = caller.RunProgram(argv, bbs_.Path("caller"), bbs_.Path("caller.err"), from, 0);
  }
  ASSERT_EQ(run.status, 0) << CallerErrors();
  const std::string got =
      test::ReadFileText(bbs_.Path(c.download ? "caller/" + name : "UPLOADS/" + name));
  EXPECT_TRUE(got == content) << "the file differs (" << got.size() << " bytes)";
  size_t at = caller.data().size();
  if (c.download) {
    ASSERT_TRUE(caller.WaitFor(kStartUpload, kSlowWaitMs, at)) << caller.data().substr(at);
    ASSERT_TRUE(caller.Send("\r"));  // nothing to upload
  } else {
    ASSERT_TRUE(caller.WaitFor("Enter Description for ", kSlowWaitMs, at))
        << caller.data().substr(at);
    ASSERT_TRUE(caller.Send("Over a slow line\r"));
  }
  ASSERT_NO_FATAL_FAILURE(FinishAndQuit(caller, at));

  const std::string kind = c.download ? " D/L " : " U/L ";
  EXPECT_EQ(test::CountOf(Log(), kind + name), 1) << Log();
  EXPECT_EQ(test::CountOf(Log(), "/L "), 1) << Log();
  const uint32_t k = static_cast<uint32_t>(c.kilobytes);
  EXPECT_EQ(bbs_.UserField(kDownloadK), 100u + (c.download ? k : 0));
  EXPECT_EQ(bbs_.UserField(kDownloads), 3u + (c.download ? 1 : 0));
  EXPECT_EQ(bbs_.UserField(kUploadK), 200u + (c.download ? 0 : k));
  EXPECT_EQ(bbs_.UserField(kUploads), 4u + (c.download ? 0 : 1));
  if (!c.download) {
    EXPECT_EQ(Description(name), "Over a slow line");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineTest,
    ::testing::Values(LineCase{"2400 bit/s download", 300, 0, true, 2, nullptr},
                      // Past the first window: the acknowledgements, seconds apart, are
                      // all that shows the line is still delivering.
                      LineCase{"2400 bit/s download of 20 KB", 300, 0, true, 20, nullptr},
                      LineCase{"2400 bit/s upload", 300, 0, false, 2, nullptr},
                      LineCase{"16 kbit/s download of 100 KB", 2000, 0, true, 100, nullptr},
                      LineCase{"16 kbit/s upload of 48 KB with 8k subpackets", 2000, 0, false, 48,
                               "-8"},
                      LineCase{"100 ms round trip download", 0, 50, true, 4096, nullptr},
                      LineCase{"100 ms round trip upload", 0, 50, false, 4096, nullptr}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return test::CaseName(info.param.name); });

// The transfer program's minutes run out in the middle of a file on a slow
// line (the script gives it one minute of the door's many): rz is stopped,
// and nothing it sends answers the results' pause, chooses at the main menu
// or is typed into the area prompt.
TEST_F(SlowLineTest, TimeLimitMidFileLeavesNoProtocolByteInAnyPrompt) {
  LineShape shape;
  shape.bytesPerSecond = 2000;
  ASSERT_NO_FATAL_FAILURE(
      Listen(shape, Script("limit.sh", "exec $TRANSFER \"$1\" \"$2\" 1 \"$4\" \"$5\"")));
  bbs_.WriteFile("GAMES/LONG.BIN", RandomBytes(400 * 1024, 5));
  TelnetClient caller(line_->port());
  const size_t from = Choose(caller, "long.bin", kStartDownload);
  TelnetClient::Run run =
      caller.RunProgram({rz_, "-b", "-y"}, bbs_.Path("caller"), bbs_.Path("caller.err"), from, 0);
  EXPECT_NE(run.status, 0) << "rz was to be cut off";
  EXPECT_GE(run.seconds, 55.0);
  const size_t at = caller.data().size();
  ASSERT_NO_FATAL_FAILURE(FinishAndQuit(caller, at));
  EXPECT_EQ(Log().find(" D/L "), std::string::npos) << Log();
  EXPECT_EQ(bbs_.UserField(kDownloads), 3u);
}

// korvante-transfer is killed while the second file of an upload batch
// arrives: the door stops sz, the first file is listed with the description
// the caller typed, and the menu is chosen by the caller alone.
TEST_F(SlowLineTest, TransferProgramKilledMidUploadLeavesNoProtocolByteInAnyPrompt) {
  // A distant 8 Mbit/s line: sz's data is still on its way when the door stops sz.
  LineShape shape;
  shape.bytesPerSecond = 1 << 20;
  shape.oneWayDelayMs = 25;
  const std::string pidFile = bbs_.Path("transfer.pid");
  ASSERT_NO_FATAL_FAILURE(
      Listen(shape, Script("killable.sh", "echo $$ > " + pidFile + "\nexec $TRANSFER \"$@\"")));
  bbs_.WriteFile("caller/FIRST.TXT", RandomBytes(3000, 1));
  bbs_.WriteFile("caller/SECOND.BIN", RandomBytes(16 << 20, 2));
  TelnetClient caller(line_->port());
  const size_t from = Choose(caller, "", kStartUpload);
  // Kills the transfer program once the second file is well under way.
  std::thread killer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : fs::recursive_directory_iterator(bbs_.Path("UPLOADS"))) {
        std::error_code ec;
        if (e.path().filename() == "SECOND.BIN" && fs::file_size(e.path(), ec) > (1u << 20) &&
            !ec) {
          ::kill(std::stoi(test::ReadFileText(pidFile)), SIGKILL);
          return;
        }
      }
      ::poll(nullptr, 0, 20);
    }
  });
  TelnetClient::Run run = caller.RunProgram({sz_, "-b", "FIRST.TXT", "SECOND.BIN"},
                                            bbs_.Path("caller"), bbs_.Path("caller.err"), from, 0);
  killer.join();
  EXPECT_NE(run.status, 0) << "sz was to be stopped";
  EXPECT_LT(run.seconds, 50.0) << "sz was stopped by the door, not by its own give-up\n"
                               << CallerErrors() << test::ReadFileText(bbs_.Path("sysop.log"));
  size_t at = caller.data().size();
  ASSERT_TRUE(caller.WaitFor("Enter Description for ", kSlowWaitMs, at))
      << caller.data().substr(at);
  ASSERT_TRUE(caller.Send("Typed by the caller\r"));
  ASSERT_NO_FATAL_FAILURE(FinishAndQuit(caller, at));
  EXPECT_EQ(Description("FIRST.TXT"), "Typed by the caller");
  EXPECT_EQ(Description("SECOND.BIN"), std::nullopt);
  EXPECT_EQ(test::CountOf(Log(), " U/L FIRST.TXT"), 1) << Log();
  EXPECT_EQ(bbs_.UserField(kUploads), 5u);
}

}  // namespace
}  // namespace korvante
